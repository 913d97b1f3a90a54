/*
 * Describes a result column by tracing it to the table column it came from, then reading width,
 * key and long-value flags from the declared type and the table's metadata. A computed column has
 * no origin, so it gets neither key nor long flags.
 */
#include <QRegularExpression>

#include "platform/engine/sqlite/SqliteInternals.h"

namespace velmora::db {

Field DescribeColumn(sqlite3_stmt* statement, int column) {
  Field field;
  field.name = Utf8(sqlite3_column_name(statement, column));
  field.table = Utf8(sqlite3_column_table_name(statement, column));
  field.column = Utf8(sqlite3_column_origin_name(statement, column));
  const QString declared = Utf8(sqlite3_column_decltype(statement, column)).toUpper();
  // Matches in upper case: "varchar(40)" gives 40, while "TEXT" and "DECIMAL(10,2)" give no width.
  static const QRegularExpression width(QStringLiteral(R"(CHAR\s*\(\s*(\d+)\s*\))"));
  if (const auto match = width.match(declared); match.hasMatch()) {
    field.size = match.captured(1).toInt();
  }
  int primaryKey = 0;
  if (!field.column.isEmpty() &&
      sqlite3_table_column_metadata(sqlite3_db_handle(statement),
                                    sqlite3_column_database_name(statement, column),
                                    sqlite3_column_table_name(statement, column),
                                    sqlite3_column_origin_name(statement, column), nullptr, nullptr,
                                    nullptr, &primaryKey, nullptr) == SQLITE_OK) {
    field.isKey = primaryKey != 0;
  }
  // A declared width rules out a long value: VARCHAR(40) is short, plain VARCHAR is long. Each
  // BLOB column counts as long too.
  const bool unbounded = field.size == 0 && !field.column.isEmpty();
  field.isBlob = unbounded && declared.contains(u"BLOB");
  field.isLong =
      field.isBlob || (unbounded && (declared.contains(u"TEXT") || declared.contains(u"CHAR") ||
                                     declared.contains(u"CLOB") || declared.contains(u"MEMO")));
  return field;
}

}  // namespace velmora::db

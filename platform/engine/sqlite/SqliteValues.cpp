/*
 * Converts values between SQLite and Qt in both directions: ColumnValue chooses by the type stored
 * in the row, not the declared one, and BindValue by the type held in the QVariant.
 */
#include <QByteArray>

#include "platform/engine/sqlite/SqliteInternals.h"

namespace velmora::db {

// Reads up to the first zero byte; null gives a null string.
QString Utf8(const char* text) {
  return text == nullptr ? QString() : QString::fromUtf8(text);
}

QVariant ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return QVariant::fromValue<qint64>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT:
      // The explicit length keeps zero characters inside the text.
      return QString::fromUtf8(
          reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
          sqlite3_column_bytes(statement, column));
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
      return QByteArray(data, sqlite3_column_bytes(statement, column));
    }
    // NULL becomes an invalid QVariant, which BindValue turns back into NULL.
    default:
      return {};
  }
}

void BindValue(sqlite3_stmt* statement, int index, const QVariant& value) {
  if (!value.isValid() || value.isNull()) {
    sqlite3_bind_null(statement, index);
    return;
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      sqlite3_bind_int(statement, index, value.toBool() ? 1 : 0);
      return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      sqlite3_bind_int64(statement, index, value.toLongLong());
      return;
    case QMetaType::Double:
      sqlite3_bind_double(statement, index, value.toDouble());
      return;
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      // SQLite copies the bytes, since the local array is gone before the statement runs.
      sqlite3_bind_blob64(statement, index, bytes.constData(),
                          static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
      return;
    }
    default: {
      // Other types go in as the text Qt makes of them: a QDate is stored as "2024-01-31".
      const QByteArray text = value.toString().toUtf8();
      sqlite3_bind_text64(statement, index, text.constData(),
                          static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

}  // namespace velmora::db

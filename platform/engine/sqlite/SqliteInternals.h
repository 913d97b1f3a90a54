#pragma once

#include <sqlite3.h>

#include <QString>
#include <QVariant>
#include <memory>
#include <string>

#include "platform/engine/Fields.h"

// What the SQLite backend's own files share; never included outside platform/engine/sqlite.

namespace velmora::db {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares without throwing: null when SQLite refuses the statement.
Statement TryPrepare(sqlite3* db, const std::string& sql);

QString Utf8(const char* text);
QVariant ColumnValue(sqlite3_stmt* statement, int column);
void BindValue(sqlite3_stmt* statement, int index, const QVariant& value);
// The result column traced to its table column where SQLite can.
Field DescribeColumn(sqlite3_stmt* statement, int column);

// Installs like(pattern, text) on the connection; a NULL argument never matches, and the ESCAPE
// form is refused.
void InstallJetLike(sqlite3* db);
// Installs velmora_sort_key(text) (SortKey.h) on the connection.
void InstallSortKey(sqlite3* db);

// The user's words for what SQLite's result code says went wrong with `file`.
std::string Refusal(const std::string& file, int code);

}  // namespace velmora::db

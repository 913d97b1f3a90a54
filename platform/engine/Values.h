#pragma once

#include <sqlite3.h>

#include <QString>
#include <QVariant>

namespace velmora::db {

// Values between Qt and the SQLite C API. NULL is an invalid QVariant; integers qint64; text
// QString; blobs QByteArray.

QString Utf8(const char* text);
QVariant ColumnValue(sqlite3_stmt* statement, int column);
void BindValue(sqlite3_stmt* statement, int index, const QVariant& value);
// Equal as stored values: NULL only equals NULL, and a number never equals its text.
bool SameValue(const QVariant& a, const QVariant& b);

}  // namespace velmora::db

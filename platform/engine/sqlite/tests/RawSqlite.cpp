/*
 * Passes the bound straight to SQLite, which keeps it per connection and not in the file.
 */
#include "platform/engine/sqlite/tests/RawSqlite.h"

#include <sqlite3.h>

#include "platform/engine/Connection.h"

namespace velmora::testing {

void LimitValueLength(db::Connection& connection, int bytes) {
  sqlite3_limit(connection.Handle(), SQLITE_LIMIT_LENGTH, bytes);
}

}  // namespace velmora::testing

/*
 * Makes SortKey callable from SQL, so that queries can order by the same key as the program's own
 * code.
 */
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "platform/engine/EngineError.h"
#include "platform/engine/SortKey.h"
#include "platform/engine/sqlite/SqliteInternals.h"

namespace velmora::db {
namespace {

// As coalesce(text, '') under the SQL spelling: a NULL orders as an empty title.
void Key(sqlite3_context* context, int, sqlite3_value** argv) {
  // Text before length, as the conversion may change the size.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string key = SortKey(std::string_view(
      bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  // SQLite must copy the key, which dies with this call.
  sqlite3_result_text64(context, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

void InstallSortKey(sqlite3* db) {
  // DETERMINISTIC lets an index use the function; INNOCUOUS lets the schema use it even where it
  // is not trusted.
  if (sqlite3_create_function_v2(db, kSortKeyFunction, 1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 Key, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw EngineError(std::string("Cannot install ") + kSortKeyFunction + ": " +
                      sqlite3_errmsg(db));
  }
}

}  // namespace velmora::db

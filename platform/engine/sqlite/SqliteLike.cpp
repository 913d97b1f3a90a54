/*
 * Replaces SQLite's LIKE on a connection with Jet's matching. SQLite calls Like for each row; the
 * compiled pattern is kept with the statement, so a constant pattern is compiled once and reused.
 */
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/EngineError.h"
#include "platform/engine/JetLike.h"
#include "platform/engine/sqlite/SqliteInternals.h"

namespace velmora::db {

namespace {

void Like(sqlite3_context* context, int, sqlite3_value** argv) {
  // For `text LIKE pattern` SQLite passes the pattern first. A NULL result leaves the row out of a
  // WHERE.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto text = [](sqlite3_value* value) {
    // The text is fetched before its length, because fetching may convert the value and change its
    // size.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return std::string_view(bytes == nullptr ? "" : bytes,
                            static_cast<std::size_t>(sqlite3_value_bytes(value)));
  };
  // Present only when SQLite knows the pattern has not changed since it was stored.
  if (const auto* kept = static_cast<const JetPattern*>(sqlite3_get_auxdata(context, 0))) {
    sqlite3_result_int(context, kept->Matches(text(argv[1])) ? 1 : 0);
    return;
  }
  std::unique_ptr<JetPattern> compiled;
  try {
    compiled = std::make_unique<JetPattern>(text(argv[0]));
  } catch (const EngineError& error) {
    // The exception must not pass through SQLite's C code, so it becomes an SQL error.
    sqlite3_result_error(context, error.what(), -1);
    return;
  }
  sqlite3_result_int(context, compiled->Matches(text(argv[1])) ? 1 : 0);
  // SQLite may free the pattern at once, so it is handed over last.
  sqlite3_set_auxdata(context, 0, compiled.release(),
                      [](void* pattern) { delete static_cast<JetPattern*>(pattern); });
}

void LikeWithEscape(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_error(context,
                       "LIKE ... ESCAPE is not supported: write [%], [_] or [[] for a literal "
                       "%, _ or [",
                       -1);
}

}  // namespace

void InstallJetLike(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  // Both argument counts are replaced; otherwise the ESCAPE form would still use SQLite's own
  // rules.
  if (sqlite3_create_function_v2(db, "like", 2, flags, nullptr, Like, nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_create_function_v2(db, "like", 3, flags, nullptr, LikeWithEscape, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    throw EngineError(std::string("Cannot install LIKE: ") + sqlite3_errmsg(db));
  }
}

}  // namespace velmora::db

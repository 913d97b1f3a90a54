#include "platform/engine/Connection.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

#include "platform/engine/EngineError.h"
#include "platform/engine/JetLike.h"
#include "platform/engine/Sqlite.h"

namespace velmora::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;

}  // namespace

void Connection::Closer::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

Connection::Connection(std::filesystem::path file) : file_(std::move(file)) {}

Connection::~Connection() = default;

bool Connection::Connected() const {
  return db_ != nullptr;
}

sqlite3* Connection::Handle() {
  if (db_) return db_.get();
  const std::string name = file_.string();
  const std::string refusal = "Cannot open the catalogue " + name + ": ";
  std::error_code error;
  if (!std::filesystem::exists(file_, error))
    throw EngineError(refusal + "the file does not exist");
  if (!std::filesystem::is_regular_file(file_, error)) throw EngineError(refusal + "not a file");

  sqlite3* raw = nullptr;
  // One thread at a time uses a connection, so SQLite's own mutex would only cost.
  const int rc =
      sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) {
    throw EngineError(refusal + (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory"));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // SQLite reads the header lazily; a read now tells a foreign file at once.
  if (sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    const int code = sqlite3_errcode(raw) & 0xFF;
    throw EngineError(refusal + (code == SQLITE_NOTADB ? std::string("the file is not a database")
                                                       : std::string(sqlite3_errmsg(raw))));
  }
  InstallJetLike(raw);
  db_ = std::move(db);
  return db_.get();
}

std::int64_t Connection::MaxValueLength() {
  return sqlite3_limit(Handle(), SQLITE_LIMIT_LENGTH, -1);
}

void Connection::PrepareForWrite() {
  sqlite3* db = Handle();
  if (walChecked_) return;
  // Another journal mode (a file system without shared memory) still works, only slower.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  walChecked_ = true;
}

void Connection::Fail(const std::string& context) {
  std::string message = file_.string() + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "not open");
  if (!context.empty()) message += "\nStatement: " + context;
  throw EngineError(message);
}

}  // namespace velmora::db

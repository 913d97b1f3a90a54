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
// SQLite's own point for a checkpoint after a commit.
constexpr int kCheckpointPages = 1000;
// What a log that a reader kept from being cut back shrinks to at the next write.
constexpr char kJournalSizeLimit[] = "PRAGMA journal_size_limit=4194304";

// SQLite's automatic checkpoint leaves the log as large as the largest write; this one cuts it
// back to nothing, without waiting for readers (a reader's log is cut at the next write).
int CheckpointAndTruncate(void*, sqlite3* db, const char* schema, int pages) {
  if (pages < kCheckpointPages) return SQLITE_OK;
  sqlite3_busy_timeout(db, 0);
  sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return SQLITE_OK;
}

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
  const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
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
  sqlite3_exec(db, kJournalSizeLimit, nullptr, nullptr, nullptr);
  sqlite3_wal_hook(db, CheckpointAndTruncate, nullptr);
  walChecked_ = true;
}

void Connection::Fail(const std::string& context) {
  std::string message = file_.string() + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "not open");
  if (!context.empty()) message += "\nStatement: " + context;
  throw EngineError(message);
}

}  // namespace velmora::db

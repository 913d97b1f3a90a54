#include "platform/engine/Connection.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/engine/Checkpointer.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/JetLike.h"
#include "platform/engine/Server.h"
#include "platform/engine/Sqlite.h"
#include "platform/text/Message.h"

namespace velmora::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// SQLite's own point for a checkpoint after a commit.
constexpr int kCheckpointPages = 1000;
// What a log that a reader kept from being cut back shrinks to at the next write.
constexpr char kJournalSizeLimit[] = "PRAGMA journal_size_limit=4194304";

// From this size (64 MiB of 4 KiB pages) a checkpoint would hold the window for seconds.
constexpr int kBackgroundCheckpointPages = 16384;

// SQLite's automatic checkpoint leaves the log as large as the largest write; this one cuts it
// back to nothing, without waiting for readers (a reader's log is cut at the next write).
int CheckpointAndTruncate(void* connection, sqlite3* db, const char* schema, int pages) {
  if (pages < kCheckpointPages) return SQLITE_OK;
  if (pages >= kBackgroundCheckpointPages) {
    static_cast<Connection*>(connection)->CheckpointInBackground();
    return SQLITE_OK;
  }
  sqlite3_busy_timeout(db, 0);
  sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return SQLITE_OK;
}

// Neither the file nor its folder can be written: the journal files could not be made either.
bool Unwritable(const std::filesystem::path& file) {
  const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
  return ::access(file.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0;
}

// A read-only catalogue is opened immutable: SQLite then needs no journal or shared-memory file
// beside it, which it could not create there.
std::string ReadOnlyUri(const std::filesystem::path& file) {
  std::string uri = "file:";
  for (const char c : std::filesystem::absolute(file).string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '%' || byte == '?' || byte == '#' || byte <= 0x20 || byte >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

void Connection::Closer::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

Connection::Connection(std::filesystem::path file) {
  if (Server::IsAddress(file.native())) {
    server_ = std::make_unique<Server>(file.native());
    file_ = server_->Name();
  } else {
    file_ = std::move(file);
  }
}

Connection::~Connection() {
  // The copy finishes before the last connection closes, so that closing finds little to do.
  checkpointer_.reset();
}

bool Connection::Connected() const {
  return server_ ? server_->Connected() : db_ != nullptr;
}

void Connection::CheckpointInBackground() {
  if (!checkpointer_) {
    checkpointer_ = std::make_unique<Checkpointer>(std::filesystem::absolute(file_));
  }
  checkpointer_->Request();
}

void Connection::Close() {
  if (server_) server_->Close();
  checkpointer_.reset();
  db_.reset();
  walChecked_ = false;
  readOnly_ = false;
}

sqlite3* Connection::Handle() {
  if (db_) return db_.get();
  const std::string name = file_.string();
  if (server_) {
    throw EngineError(
        text::Message(QCoreApplication::translate("Connection",
                                                  "%1: каталог на сервере, а это возможно только "
                                                  "для файла каталога"),
                      {name}));
  }
  const auto refusal = [&name](std::string_view why) {
    return text::Message(
        QCoreApplication::translate("Connection", "Не удалось открыть каталог %1: %2"),
        {name, why});
  };
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) {
    throw EngineError(
        refusal(text::Message(QCoreApplication::translate("Connection", "такого файла нет"))));
  }
  if (!std::filesystem::is_regular_file(file_, error)) {
    throw EngineError(
        refusal(text::Message(QCoreApplication::translate("Connection", "это не файл"))));
  }

  readOnly_ = Unwritable(file_);
  const std::string target = readOnly_ ? ReadOnlyUri(file_) : name;
  const int flags = readOnly_ ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE;
  sqlite3* raw = nullptr;
  // One thread at a time uses a connection, so SQLite's own mutex would only cost.
  const int rc = sqlite3_open_v2(target.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) {
    throw EngineError(refusal(raw != nullptr ? sqlite3_errmsg(raw) : "out of memory"), rc);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // SQLite reads the header lazily; a read now tells a foreign file at once.
  if (sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    const int code = sqlite3_extended_errcode(raw);
    throw EngineError(
        refusal((code & 0xFF) == SQLITE_NOTADB
                    ? text::Message(QCoreApplication::translate(
                          "Connection", "файл не является каталогом Velmora (базой данных SQLite)"))
                    : std::string(sqlite3_errmsg(raw))),
        code);
  }
  InstallJetLike(raw);
  db_ = std::move(db);
  return db_.get();
}

std::int64_t Connection::MaxValueLength() {
  // The server's bound for one value (1 GB, less the header of a varlena).
  if (server_) return (std::int64_t{1} << 30) - 8;
  return sqlite3_limit(Handle(), SQLITE_LIMIT_LENGTH, -1);
}

bool Connection::ReadOnly() {
  if (server_) return false;
  Handle();
  return readOnly_;
}

CursorPtr Connection::Prepare(const std::string& sql) {
  if (server_) return server_->Prepare(sql);
  return PrepareSqlite(*this, sql);
}

CursorPtr Connection::TryPrepare(const std::string& sql) {
  if (server_) return server_->TryPrepare(sql);
  return TryPrepareSqlite(*this, sql);
}

std::int64_t Connection::Changes() {
  return server_ ? server_->Changes() : sqlite3_changes64(Handle());
}

std::int64_t Connection::LastInsertRowid() {
  return server_ ? server_->LastInsertRowid() : sqlite3_last_insert_rowid(Handle());
}

QString Connection::RowidColumn(const QString& table) {
  return server_ ? server_->KeyColumn(table) : QStringLiteral("_rowid_");
}

bool Connection::HasTable(const QString& name) {
  const CursorPtr exists =
      Prepare(server_ ? "SELECT 1 FROM pg_tables WHERE schemaname=current_schema() AND tablename=?"
                      : "SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?");
  exists->Bind(1, name);
  return exists->Step();
}

std::unique_ptr<Connection> Connection::OpenAnother() const {
  if (!server_) return std::make_unique<Connection>(std::filesystem::absolute(file_));
  auto another = std::make_unique<Connection>(server_->Address());
  another->server_->SetPassword(server_->Password());
  return another;
}

void Connection::Begin() {
  PrepareForWrite();
  if (server_) {
    server_->Execute("BEGIN");
  } else if (sqlite3_exec(Handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("BEGIN IMMEDIATE");
  }
}

void Connection::Commit() {
  if (server_) {
    server_->Execute("COMMIT");
  } else if (sqlite3_exec(Handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("COMMIT");
  }
}

void Connection::Rollback() noexcept {
  if (!Connected()) return;
  if (server_) {
    // A session that is gone took its transaction with it.
    try {
      server_->Execute("ROLLBACK");
    } catch (const EngineError&) {
    }
  } else {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Connection::PrepareForWrite() {
  if (server_) {
    const auto pending = pendingReads_;
    for (const auto& [key, finish] : pending) finish();
    return;
  }
  sqlite3* db = Handle();
  if (readOnly_) {
    throw EngineError(
        text::Message(QCoreApplication::translate(
                          "Connection",
                          "Каталог %1 открыт только для чтения: в него или в его папку "
                          "нельзя писать, поэтому изменения невозможны."),
                      {file_.string()}),
        SQLITE_READONLY);
  }
  // Each finish removes itself, so a copy is walked.
  const auto pending = pendingReads_;
  for (const auto& [key, finish] : pending) finish();
  if (walChecked_) return;
  // Another journal mode (a file system without shared memory) still works, only slower.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, kJournalSizeLimit, nullptr, nullptr, nullptr);
  sqlite3_wal_hook(db, CheckpointAndTruncate, this);
  walChecked_ = true;
}

int Connection::AddPendingRead(std::function<void()> finish) {
  pendingReads_.emplace(++nextPendingRead_, std::move(finish));
  return nextPendingRead_;
}

void Connection::RemovePendingRead(int key) {
  pendingReads_.erase(key);
}

void Connection::Fail(const std::string& context) {
  if (server_) server_->Fail(context);
  std::string message = file_.string() + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "not open");
  if (!context.empty()) {
    message += '\n';
    message += text::Message(QCoreApplication::translate("Connection", "Запрос: %1"), {context});
  }
  throw EngineError(message, db_ ? sqlite3_extended_errcode(db_.get()) : 0);
}

void CreateDatabase(const std::filesystem::path& file, const char* script) {
  const std::string name = file.string();
  std::error_code error;
  if (std::filesystem::exists(file, error) || error) {
    throw EngineError(
        text::Message(QCoreApplication::translate(
                          "Connection", "Не удалось создать каталог %1: такой файл уже есть"),
                      {name}));
  }
  bool created = false;
  try {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(name.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, Connection::Closer> db(raw);
    created = rc == SQLITE_OK;
    char* message = nullptr;
    if (!created || sqlite3_exec(raw, script, nullptr, nullptr, &message) != SQLITE_OK ||
        sqlite3_exec(raw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      const std::string why = message != nullptr ? message
                              : raw != nullptr   ? sqlite3_errmsg(raw)
                                                 : "out of memory";
      sqlite3_free(message);
      throw EngineError(text::Message(QCoreApplication::translate(
                                          "Connection", "Не удалось создать каталог %1: %2"),
                                      {name, why}),
                        raw != nullptr ? sqlite3_extended_errcode(raw) : SQLITE_NOMEM);
    }
  } catch (...) {
    // A half-made catalogue would later pass for a real one.
    if (created) {
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::remove(name + suffix, error);
      }
    }
    throw;
  }
}

}  // namespace velmora::db

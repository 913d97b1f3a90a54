#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/engine/Backend.h"
#include "platform/engine/Blob.h"
#include "platform/engine/Cursor.h"

namespace velmora::db {

// The catalogue connection: to a catalogue file or, for an address such as
// "postgresql://host/dbname" or "service=NAME", to a PostgreSQL server. It picks its backend
// when made and opens it at the first use (a file read-write, never creating it; a server with
// the credentials libpq finds, or SetPassword's). Jet's LIKE holds on both. It stays open until
// destroyed. One thread at a time may use it, save for Interrupt; a worker thread opens a
// connection of its own (OpenAnother). A server that keeps the thread waiting longer than a moment
// is told to the thread's WaitObserver (Waiting.h), which may stop the statement.
class Connection {
 public:
  // `file` is taken as given; a relative name is resolved against the working directory
  // at the moment of opening.
  explicit Connection(std::filesystem::path file);
  // On a backend made by the caller.
  explicit Connection(std::unique_ptr<db::Backend> backend);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // What a connection to `name` can do, without opening it.
  static Features FeaturesOf(const std::filesystem::path& name);
  Features Can() const { return backend_->Can(); }

  // The file, or the server's address without a password.
  const std::filesystem::path& File() const { return file_; }
  bool Connected() const { return backend_->Connected(); }
  // Opens now: throws EngineError naming the catalogue when it is missing, not a database or out
  // of reach, PasswordNeeded when a server asks for a password it has none for.
  void Open();
  // Closes; the next use opens again. Queries on it must be closed first.
  void Close();
  // Used for this connection and those opened like it; kept in memory, never written anywhere.
  void SetPassword(const std::string& password) { backend_->SetPassword(password); }

  // A statement as SQLite would read it; a server gets it translated.
  CursorPtr Prepare(const std::string& sql);
  // Null when the statement is refused.
  CursorPtr TryPrepare(const std::string& sql);
  // Statements that return no rows, several separated by semicolons, in the SQL the backend
  // speaks (Can().sql): for schemas.
  void Execute(const std::string& script);
  // Rows the last INSERT, UPDATE or DELETE changed.
  std::int64_t Changes();
  // The rowid (on a server: the key) the last INSERT gave.
  std::int64_t LastInsertRowid();
  // What names the rows of `table` in statements: SQLite's rowid, a server table's primary key.
  QString RowidColumn(const QString& table);
  // Whether the catalogue holds a table of this name.
  bool HasTable(const QString& name);
  // Another connection to the same catalogue (a file by its absolute name), for another thread.
  std::unique_ptr<Connection> OpenAnother() const;
  // Starts, ends and undoes a write transaction.
  void Begin();
  void Commit();
  void Rollback() noexcept;
  // Starts a transaction that reads one state of the catalogue; Rollback ends it.
  void BeginRead();
  // Begin, unless another writer holds the catalogue now: then false at once, nothing begun.
  bool TryBegin();
  // Between Begin or BeginRead and the Commit or Rollback that ends it: another connection would
  // not see what this one sees.
  bool InTransaction() const { return inTransaction_; }

  // The longest text or blob value the database accepts, in bytes (opens the connection).
  std::int64_t MaxValueLength();
  // Lowers it for this connection, so that what happens past it can be seen without gigabytes.
  void LimitValueLength(std::int64_t bytes) { backend_->LimitValueLength(bytes); }

  // Whether the catalogue was opened for reading only: the file or its folder cannot be written,
  // the server lets this role only read, or RefuseWrites said so; nothing may change it then
  // (opens the connection).
  bool ReadOnly() { return !ReadOnlyReason().empty(); }
  // Why, as the end of a sentence in the user's words; empty when changes may be made.
  std::string ReadOnlyReason();
  // Throws EngineError saying why when nothing may be written (opens the connection).
  void RequireWritable();
  // From now on this connection, and those opened like it, refuse every write for `reason` (the
  // end of a sentence in the user's words): for what the catalogue above the engine finds.
  void RefuseWrites(std::string reason) { refusedWrites_ = std::move(reason); }

  // Called before every write: finishes the reads still under way, then readies the backend (a
  // file is switched to the WAL journal the first time, so that a file that is only read is
  // never changed). Throws EngineError on a read-only catalogue.
  void PrepareForWrite();

  // For a connection of its own that writes much in short transactions whose loss in a crash
  // loses nothing anybody had: no sync at each commit and no checkpoint after it; Checkpoint
  // then copies what was written into the catalogue without waiting for readers.
  void WriteInBulk();
  void Checkpoint();
  // For long reads of large values: small pages come straight from a mapping of the file instead
  // of a call each, and those read count to the process's resident memory while it is open.
  void ReadMapped();

  // Stops the statement under way on this connection: it throws EngineError. May be called from
  // any thread while the connection is open.
  void Interrupt() noexcept { backend_->Interrupt(); }

  // The backend's full-text tokenizer, with its options, as folding; null without one.
  std::unique_ptr<TokenFolding> OpenTokenFolding(const std::string& tokenizer,
                                                 const std::string& options);

  // A statement read in slices between turns of the event loop keeps its read transaction open;
  // `finish` reads the rest, so that no write happens under it (its rows would then be undefined,
  // and the write could not start on an old snapshot). Returns the key for RemovePendingRead.
  int AddPendingRead(std::function<void()> finish);
  void RemovePendingRead(int key);

  // Throws EngineError naming the catalogue, with the database's last message and `context` (a
  // statement) as its detail.
  [[noreturn]] void Fail(const std::string& context);

  friend class Blob;

 private:
  std::filesystem::path file_;
  std::unique_ptr<db::Backend> backend_;
  std::map<int, std::function<void()>> pendingReads_;
  int nextPendingRead_ = 0;
  std::string refusedWrites_;
  bool inTransaction_ = false;
};

// Creates a new database file and runs `script` (several statements) on it. Throws EngineError,
// leaving no file behind, when the file exists or anything fails.
void CreateDatabase(const std::filesystem::path& file, const char* script);

}  // namespace velmora::db

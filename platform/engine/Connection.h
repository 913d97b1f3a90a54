#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/engine/Cursor.h"

struct sqlite3;

namespace velmora::db {

class Checkpointer;
class Server;

// The catalogue connection: to a catalogue file or, for an address such as
// "postgresql://host/dbname" or "service=NAME", to a PostgreSQL server (see Server). What follows
// holds for a file. The connection is opened by the first query that is activated, read-write and
// never creating the file, with a busy timeout (a second process may share the file) and the WAL
// journal. Jet's LIKE is installed on it. It stays open until destroyed. One thread at a time may
// use it (it is opened without SQLite's mutex); a worker thread opens a connection of its own.
class Connection {
 public:
  // `file` is taken as given; a relative name is resolved against the working directory
  // at the moment of opening.
  explicit Connection(std::filesystem::path file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The file, or the server's address without a password.
  const std::filesystem::path& File() const { return file_; }
  bool OnServer() const { return server_ != nullptr; }
  // Null for a file.
  Server* ServerSession() const { return server_.get(); }
  bool Connected() const;
  // Closes the file; the next use opens it again. Queries on it must be closed first.
  void Close();

  // Opens on first use; throws EngineError naming the file when it is missing or not a database,
  // and for a catalogue on a server, which has no such handle.
  sqlite3* Handle();

  // A statement as SQLite would read it; a server gets it through TranslateForServer.
  CursorPtr Prepare(const std::string& sql);
  // Null when the statement is refused.
  CursorPtr TryPrepare(const std::string& sql);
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

  // The longest text or blob value the database accepts, in bytes (opens the connection).
  std::int64_t MaxValueLength();

  // Whether the catalogue was opened for reading only: the file or its folder cannot be written,
  // so nothing may change it (opens the connection).
  bool ReadOnly();

  // Called before every write: finishes the reads still under way, then switches the file to
  // the WAL journal the first time, so that a file that is only read is never changed. Throws
  // EngineError on a read-only catalogue.
  void PrepareForWrite();

  // A statement read in slices between turns of the event loop keeps its read transaction open;
  // `finish` reads the rest, so that no write happens under it (its rows would then be undefined,
  // and the write could not start on an old snapshot). Returns the key for RemovePendingRead.
  int AddPendingRead(std::function<void()> finish);
  void RemovePendingRead(int key);

  // Throws EngineError with the file name, SQLite's last message and `context` (a statement).
  [[noreturn]] void Fail(const std::string& context);

  // Has the log of a large commit copied into the catalogue in the background.
  void CheckpointInBackground();

  struct Closer {
    void operator()(sqlite3* db) const;
  };

 private:
  std::filesystem::path file_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<sqlite3, Closer> db_;
  // Made at the first large commit; gone before db_ closes.
  std::unique_ptr<Checkpointer> checkpointer_;
  std::map<int, std::function<void()>> pendingReads_;
  int nextPendingRead_ = 0;
  bool walChecked_ = false;
  bool readOnly_ = false;
};

// Creates a new database file and runs `script` (several statements) on it. Throws EngineError,
// leaving no file behind, when the file exists or anything fails.
void CreateDatabase(const std::filesystem::path& file, const char* script);

}  // namespace velmora::db

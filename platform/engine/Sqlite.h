#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/Cursor.h"

namespace velmora::db {

class Connection;
class ServerValue;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares one statement; throws EngineError naming the file, and the statement, when SQLite
// refuses it or when text follows the first statement.
Statement Prepare(Connection& connection, const std::string& sql);
// Prepares without throwing: null when SQLite refuses the statement.
Statement TryPrepare(sqlite3* db, const std::string& sql);

// The same as cursors of either backend's interface.
CursorPtr PrepareSqlite(Connection& connection, const std::string& sql);
CursorPtr TryPrepareSqlite(Connection& connection, const std::string& sql);

// Steps to the end, throwing on failure.
void RunToEnd(Connection& connection, sqlite3_stmt* statement);

// One value of a table opened for incremental reading or writing; closed when destroyed.
class Blob {
 public:
  // Invalid when SQLite refuses: a NULL or a number cannot be opened as a blob. On a server,
  // `rowid` is the table's key, and the blob is read in pieces (writing is SQLite's alone).
  static Blob Open(Connection& connection, const std::string& table, const std::string& column,
                   std::int64_t rowid, bool writable);

  bool Valid() const { return blob_ != nullptr || serverSize_ >= 0; }
  int Size() const;
  // Both throw EngineError naming the column when SQLite refuses.
  void Read(char* into, int size, int offset) const;
  void Write(const char* from, int size, int offset);

 private:
  struct Closer {
    void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
  };
  Blob(Connection& connection, std::string column, sqlite3_blob* blob)
      : connection_(&connection), column_(std::move(column)), blob_(blob) {}

  Connection* connection_;
  std::string column_;
  std::string table_;
  std::int64_t key_ = 0;
  std::int64_t serverSize_ = -1;
  // A server's value of up to a package part, read whole at the first read.
  mutable std::shared_ptr<const ServerValue> whole_;
  std::unique_ptr<sqlite3_blob, Closer> blob_;
};

// One write transaction: rolled back unless committed. Destroying it never throws.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace velmora::db

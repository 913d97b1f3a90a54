#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace velmora::db {

class Connection;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares one statement; throws EngineError naming the file, and the statement, when SQLite
// refuses it or when text follows the first statement.
Statement Prepare(Connection& connection, const std::string& sql);
// Prepares without throwing: null when SQLite refuses the statement.
Statement TryPrepare(sqlite3* db, const std::string& sql);

// Steps to the end, throwing on failure.
void RunToEnd(Connection& connection, sqlite3_stmt* statement);

// One write transaction: rolled back unless committed.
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

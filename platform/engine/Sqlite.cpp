/*
 * Prepares and runs single SQL statements on an SQLite database, and reads or writes long column
 * values piece by piece. Prepare and TryPrepare return owning statement handles, which the cursor
 * class near the end wraps so that callers bind, step and read through the Cursor interface. A
 * Blob asks its connection for a server session both when opened and at each read, and takes the
 * value from there if it has one. A Transaction begins when constructed and rolls back when
 * destroyed unless its commit has returned.
 */
#include "platform/engine/Sqlite.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Fields.h"
#include "platform/engine/Server.h"
#include "platform/engine/Values.h"

namespace velmora::db {
namespace {

// A server's value up to this size (every package part, every package kept in its row) is read
// in one step: reading megabytes in pieces costs the server several times as much.
constexpr std::int64_t kWholeServerValue = std::int64_t{8} << 20;

// Decides whether the text after a prepared statement holds another one. For "; -- done" the
// semicolon, the space and the comment are dropped in turn and the result is true; for "; SELECT
// 2" the scan stops at the S and the result is false.
bool OnlySpaceOrComments(const char* tail) {
  std::string_view rest(tail == nullptr ? "" : tail);
  while (!rest.empty()) {
    if (std::isspace(static_cast<unsigned char>(rest.front())) != 0 || rest.front() == ';') {
      rest.remove_prefix(1);
    } else if (rest.starts_with("--")) {
      const auto end = rest.find('\n');
      // The newline stays for the next round, which drops it as space. A comment without one runs
      // to the end of the text.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    } else if (rest.starts_with("/*")) {
      const auto end = rest.find("*/");
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

Statement Prepare(Connection& connection, const std::string& sql) {
  sqlite3* db = connection.Handle();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &raw, &tail);
  // Owned before the checks, so that the throw for a second statement does not leak the first.
  Statement statement(raw);
  if (rc != SQLITE_OK) connection.Fail(sql);
  if (!OnlySpaceOrComments(tail)) {
    throw EngineError(connection.File().string() +
                      ": only one statement may be run at a time: " + sql);
  }
  // SQLite reports success with a null statement when the text holds nothing but space or
  // comments.
  if (!statement) throw EngineError(connection.File().string() + ": empty statement");
  return statement;
}

// Null also comes back for text without a statement. No tail is requested, so text after the first
// statement goes unnoticed.
Statement TryPrepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Statement(raw);
}

// Discards any rows. The statement is not reset here, and its bindings stay.
void RunToEnd(Connection& connection, sqlite3_stmt* statement) {
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) connection.Fail(sqlite3_sql(statement));
}

// A failed open gives a Blob without a handle instead of throwing. For a server only the length is
// fetched here, and `writable` has no effect, since Write needs an SQLite handle.
Blob Blob::Open(Connection& connection, const std::string& table, const std::string& column,
                std::int64_t rowid, bool writable) {
  if (Server* server = connection.ServerSession()) {
    Blob blob(connection, column, nullptr);
    blob.table_ = table;
    blob.key_ = rowid;
    blob.serverSize_ =
        server->ValueLength(QString::fromStdString(table), QString::fromStdString(column), rowid);
    return blob;
  }
  sqlite3_blob* raw = nullptr;
  const int rc = sqlite3_blob_open(connection.Handle(), "main", table.c_str(), column.c_str(),
                                   rowid, writable ? 1 : 0, &raw);
  Blob blob(connection, column, raw);
  if (rc != SQLITE_OK) blob.blob_.reset();
  return blob;
}

int Blob::Size() const {
  // Zero is a real length, that of an empty value; -1 stands for NULL or no row.
  if (serverSize_ >= 0) return static_cast<int>(serverSize_);
  return sqlite3_blob_bytes(blob_.get());
}

void Blob::Read(char* into, int size, int offset) const {
  if (Server* server = connection_->ServerSession()) {
    const QString table = QString::fromStdString(table_);
    const QString column = QString::fromStdString(column_);
    // The limit is 8 << 20 = 8388608 bytes: a value of exactly that size is still read whole, one
    // byte more is read in pieces.
    if (serverSize_ > kWholeServerValue) {
      server->ReadValue(table, column, key_, static_cast<std::uint64_t>(offset),
                        static_cast<std::size_t>(size), into);
      return;
    }
    // Kept after the first read, so later reads only copy from memory.
    if (!whole_) whole_ = server->ReadWholeValue(table, column, key_);
    const std::string_view bytes = whole_ ? whole_->Bytes() : std::string_view();
    // Another client may have written the row since it was opened.
    if (bytes.size() != static_cast<std::size_t>(serverSize_) || offset < 0 || size < 0 ||
        static_cast<std::size_t>(offset) + static_cast<std::size_t>(size) > bytes.size()) {
      // Requests outside the value end here too: with 100 bytes, offset 90 and size 20 reach 110.
      // Negative numbers are tested before the casts, which would turn them into huge sizes.
      throw EngineError(server->Name() + ": the value of " + column_ + " in " + table_ +
                        " changed while it was read");
    }
    std::memcpy(into, bytes.data() + offset, static_cast<std::size_t>(size));
    return;
  }
  // SQLite also refuses the read when the row has changed since the handle was opened.
  if (sqlite3_blob_read(blob_.get(), into, size, offset) != SQLITE_OK) {
    connection_->Fail("reading the field " + column_);
  }
}

// Overwrites bytes in place and cannot lengthen the value, so the row must already hold one of the
// full size.
void Blob::Write(const char* from, int size, int offset) {
  if (!blob_) throw EngineError(connection_->File().string() + ": cannot write " + column_);
  if (sqlite3_blob_write(blob_.get(), from, size, offset) != SQLITE_OK) {
    connection_->Fail("writing the field " + column_);
  }
}

// If Begin throws, the destructor does not run, so nothing is rolled back.
Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.Begin();
}

Transaction::~Transaction() {
  if (open_) connection_.Rollback();
}

void Transaction::Commit() {
  connection_.Commit();
  // Cleared only once Commit has returned; if it throws, the destructor still rolls back.
  open_ = false;
}

namespace {

// Holds the connection by reference, so the connection must outlive the cursor.
class SqliteCursor : public Cursor {
 public:
  SqliteCursor(Connection& connection, Statement statement)
      : connection_(connection), statement_(std::move(statement)) {}

  int ParameterCount() const override { return sqlite3_bind_parameter_count(statement_.get()); }
  QString ParameterName(int index) const override {
    return Utf8(sqlite3_bind_parameter_name(statement_.get(), index));
  }
  void Bind(int index, const QVariant& value) override {
    BindValue(statement_.get(), index, value);
  }
  void BindBytes(int index, std::string_view bytes) override {
    // SQLITE_STATIC makes no copy: the bytes must stay valid and unchanged until the parameter is
    // bound again or the statement is finalized.
    sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(), SQLITE_STATIC);
  }
  bool Step() override {
    const int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) connection_.Fail(sqlite3_sql(statement_.get()));
    return false;
  }
  // Bindings survive a reset. The result is ignored because it repeats an error that Step has
  // already reported.
  void Reset() override { sqlite3_reset(statement_.get()); }
  int ColumnCount() const override { return sqlite3_column_count(statement_.get()); }
  QString ColumnName(int column) const override {
    return Utf8(sqlite3_column_name(statement_.get(), column));
  }
  // Qualified because the member's own name hides the free function.
  Field Describe(int column) override { return db::Describe(statement_.get(), column); }
  QVariant Value(int column) const override { return ColumnValue(statement_.get(), column); }
  std::int64_t Int(int column) const override {
    return sqlite3_column_int64(statement_.get(), column);
  }
  QString Sql() const override { return Utf8(sqlite3_sql(statement_.get())); }

 private:
  Connection& connection_;
  Statement statement_;
};

}  // namespace

CursorPtr PrepareSqlite(Connection& connection, const std::string& sql) {
  return std::make_unique<SqliteCursor>(connection, Prepare(connection, sql));
}

// Only a refused preparation gives null; errors while stepping the cursor still go to Fail.
CursorPtr TryPrepareSqlite(Connection& connection, const std::string& sql) {
  Statement statement = TryPrepare(connection.Handle(), sql);
  if (!statement) return nullptr;
  return std::make_unique<SqliteCursor>(connection, std::move(statement));
}

}  // namespace velmora::db

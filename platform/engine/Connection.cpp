/*
 * Passes the work of a catalogue connection on to a backend chosen from the catalogue's name, and
 * adds what holds for either kind: the refusal of writes, the finishing of pending reads, and the
 * flag that tells whether a transaction is open. Begin, TryBegin and WriteInBulk go through
 * PrepareForWrite first, while Execute and prepared statements go straight to the backend. The
 * transaction guards at the end tie Begin and Rollback to a scope.
 */
#include "platform/engine/Connection.h"

#include <QCoreApplication>
#include <utility>

#include "platform/engine/EngineError.h"
#include "platform/engine/Transaction.h"
#include "platform/engine/server/Server.h"
#include "platform/engine/sqlite/SqliteBackend.h"
#include "platform/text/Message.h"

namespace velmora::db {
namespace {

// Whatever is not a server address counts as a file path. FeaturesOf makes the same test and has
// to stay in step with this one.
std::unique_ptr<Backend> BackendFor(const std::filesystem::path& name) {
  if (Server::IsAddress(name.native())) return std::make_unique<Server>(name.native());
  return std::make_unique<SqliteBackend>(name);
}

}  // namespace

Connection::Connection(std::filesystem::path file) : Connection(BackendFor(file)) {}

// `file_` is declared before `backend_`, so the name is read before the pointer is moved away;
// swapping the two members would read through null.
Connection::Connection(std::unique_ptr<db::Backend> backend)
    : file_(backend->Name()), backend_(std::move(backend)) {}

Connection::~Connection() = default;

Features Connection::FeaturesOf(const std::filesystem::path& name) {
  return Server::IsAddress(name.native()) ? Server::Features() : SqliteBackend::Features();
}

void Connection::Open() {
  backend_->Open();
}

void Connection::Close() {
  backend_->Close();
}

std::int64_t Connection::MaxValueLength() {
  return backend_->MaxValueLength();
}

// A reason set by RefuseWrites wins, and the backend is then not asked.
std::string Connection::ReadOnlyReason() {
  if (!refusedWrites_.empty()) return refusedWrites_;
  return backend_->ReadOnlyReason();
}

CursorPtr Connection::Prepare(const std::string& sql) {
  return backend_->Prepare(sql);
}

CursorPtr Connection::TryPrepare(const std::string& sql) {
  return backend_->TryPrepare(sql);
}

void Connection::Execute(const std::string& script) {
  backend_->Execute(script);
}

std::int64_t Connection::Changes() {
  return backend_->Changes();
}

std::int64_t Connection::LastInsertRowid() {
  return backend_->LastInsertRowid();
}

QString Connection::RowidColumn(const QString& table) {
  return backend_->RowidColumn(table);
}

bool Connection::HasTable(const QString& name) {
  return backend_->HasTable(name);
}

// The refusal goes along, but pending reads and the transaction flag belong to one connection and
// start empty.
std::unique_ptr<Connection> Connection::OpenAnother() const {
  auto another = std::make_unique<Connection>(backend_->OpenAnother());
  another->refusedWrites_ = refusedWrites_;
  return another;
}

void Connection::Begin() {
  PrepareForWrite();
  backend_->Begin();
  inTransaction_ = true;
}

// Even when this returns false, the pending reads have been finished and the backend readied.
bool Connection::TryBegin() {
  PrepareForWrite();
  inTransaction_ = backend_->TryBegin();
  return inTransaction_;
}

// Skips PrepareForWrite, so it also works on a read-only catalogue and leaves pending reads under
// way.
void Connection::BeginRead() {
  backend_->BeginRead();
  inTransaction_ = true;
}

void Connection::Commit() {
  // When this throws, the flag stays true and the transaction still has to be rolled back.
  backend_->Commit();
  inTransaction_ = false;
}

void Connection::Rollback() noexcept {
  inTransaction_ = false;
  if (Connected()) backend_->Rollback();
}

void Connection::RequireWritable() {
  if (const std::string why = ReadOnlyReason(); !why.empty()) {
    throw EngineError(text::Message(
        QCoreApplication::translate(
            "Connection", "Каталог %1 открыт только для чтения: %2, поэтому изменения невозможны."),
        {file_.string(), why}));
  }
}

void Connection::PrepareForWrite() {
  // Checked first, so that a read-only catalogue throws before any pending read is run to its end.
  RequireWritable();
  // Each finish removes itself, so a copy is walked.
  const auto pending = pendingReads_;
  for (const auto& [key, finish] : pending) finish();
  backend_->PrepareForWrite();
}

void Connection::WriteInBulk() {
  PrepareForWrite();
  backend_->WriteInBulk();
}

void Connection::ReadMapped() {
  backend_->ReadMapped();
}

void Connection::Checkpoint() {
  backend_->Checkpoint();
}

std::unique_ptr<TokenFolding> Connection::OpenTokenFolding(const std::string& tokenizer,
                                                           const std::string& options) {
  return backend_->OpenTokenFolding(tokenizer, options);
}

int Connection::AddPendingRead(std::function<void()> finish) {
  // Keys rise from 1 and the map is walked in key order, so reads are finished in the order they
  // were added.
  pendingReads_.emplace(++nextPendingRead_, std::move(finish));
  return nextPendingRead_;
}

void Connection::RemovePendingRead(int key) {
  pendingReads_.erase(key);
}

void Connection::Fail(const std::string& context) {
  backend_->Fail(context);
  // Every backend's Fail throws; the compiler cannot see through the virtual call.
  __builtin_unreachable();
}

Blob Blob::Open(Connection& connection, const std::string& table, const std::string& column,
                std::int64_t rowid, bool writable) {
  return Blob(connection.backend_->OpenBlob(table, column, rowid, writable));
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.Begin();
}

Transaction::~Transaction() {
  if (open_) connection_.Rollback();
}

void Transaction::Commit() {
  connection_.Commit();
  // Reached only after a successful commit; otherwise the destructor rolls back.
  open_ = false;
}

ReadTransaction::ReadTransaction(Connection& connection) : connection_(connection) {
  connection_.BeginRead();
}

ReadTransaction::~ReadTransaction() {
  connection_.Rollback();
}

void CreateDatabase(const std::filesystem::path& file, const char* script) {
  SqliteBackend::Create(file, script);
}

}  // namespace velmora::db

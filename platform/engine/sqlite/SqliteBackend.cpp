/*
 * Runs SQL, transactions and blob access for one catalogue over a single SQLite connection that
 * opens on first use. Handle opens, checks and equips the connection, then publishes it in db_
 * and, for other threads, in interruptible_. Cursors and blobs keep a reference to the backend, so
 * it must outlive them; they report errors through Fail, which reads the connection's last error
 * and throws. PrepareForWrite belongs before the first write: it learns the page size and installs
 * the commit hook, which then decides whether the log is copied at once, in the background or not
 * yet.
 */
#include "platform/engine/sqlite/SqliteBackend.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cctype>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/engine/EngineError.h"
#include "platform/engine/sqlite/Checkpointer.h"
#include "platform/engine/sqlite/SqliteInternals.h"
#include "platform/text/Message.h"

namespace velmora::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// SQLite's own point for a checkpoint after a commit (1,000 pages of 4 KiB), in bytes: a catalogue
// of larger pages would otherwise keep a larger log.
constexpr std::int64_t kCheckpointBytes = 1000 * 4096;
// What a log that a reader kept from being cut back shrinks to at the next write.
constexpr char kJournalSizeLimit[] = "PRAGMA journal_size_limit=4194304";

// From this size a checkpoint would hold the window for seconds.
constexpr std::int64_t kBackgroundCheckpointBytes = std::int64_t{64} << 20;
// From this page size a catalogue is read without a mapping.
constexpr std::int64_t kLeastReadPage = 16384;

// SQLite's automatic checkpoint leaves the log as large as the largest write; this one cuts it
// back to nothing, without waiting for readers (a reader's log is cut at the next write).
int CheckpointAndTruncate(void* backend, sqlite3* db, const char* schema, int pages) {
  auto& self = *static_cast<SqliteBackend*>(backend);
  // The hook is given the log's length in pages. With 4,096-byte pages, 999 pages (4,091,904
  // bytes) are left alone, 1,000 are copied here and 16,384 (64 MiB) go to the background; with 16
  // KiB pages copying starts at 250.
  const std::int64_t bytes = std::int64_t{pages} * self.PageSize();
  if (bytes < kCheckpointBytes) return SQLITE_OK;
  if (bytes >= kBackgroundCheckpointBytes) {
    self.CheckpointInBackground();
    return SQLITE_OK;
  }
  // With the usual timeout a busy reader could hold the commit up for five seconds, so waiting is
  // off for this one call. The result is ignored: a log still over the limit is tried again after
  // the next commit, and an error returned from the hook would be reported by a commit that has
  // already taken effect.
  sqlite3_busy_timeout(db, 0);
  sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return SQLITE_OK;
}

// Neither the file nor its folder can be written: the journal files could not be made either.
bool Unwritable(const std::filesystem::path& file) {
  // Made absolute first: a bare name such as "a.db" has an empty parent path, and access() fails
  // on an empty path.
  const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
  return ::access(file.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0;
}

// A read-only catalogue is opened immutable: SQLite then needs no journal or shared-memory file
// beside it, which it could not create there.
std::string ReadOnlyUri(const std::filesystem::path& file) {
  std::string uri = "file:";
  for (const char c : std::filesystem::absolute(file).string()) {
    // Unsigned, because a plain char may be negative for the bytes of a non-ASCII name, which
    // would break both the comparisons and the shift below.
    const auto byte = static_cast<unsigned char>(c);
    // Characters that would end or alter the path in a URI are percent-encoded, as are spaces,
    // control characters and non-ASCII bytes: "/a b#.db" becomes "file:/a%20b%23.db?immutable=1".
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

// Tells whether the text left after a first statement holds nothing more to run. Each round drops
// one space, semicolon or comment from the front; a null tail counts as empty.
bool OnlySpaceOrComments(const char* tail) {
  std::string_view rest(tail == nullptr ? "" : tail);
  while (!rest.empty()) {
    if (std::isspace(static_cast<unsigned char>(rest.front())) != 0 || rest.front() == ';') {
      rest.remove_prefix(1);
    } else if (rest.starts_with("--")) {
      // The newline itself stays and goes as a space in the next round. A comment without one runs
      // to the end of the text.
      const auto end = rest.find('\n');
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

// Looks the literal up in the "Connection" context and fills its %1, %2. Callers wrap the literal
// in QT_TRANSLATE_NOOP so that Qt's tools can collect it, which they could not do from the
// variable here.
std::string Translated(const char* text, std::initializer_list<std::string_view> arguments = {}) {
  return text::Message(QCoreApplication::translate("Connection", text), arguments);
}

// Owns one prepared statement. Parameters count from 1 and columns from 0, as in SQLite.
class SqliteCursor final : public Cursor {
 public:
  SqliteCursor(SqliteBackend& backend, Statement statement)
      : backend_(backend), statement_(std::move(statement)) {}

  int ParameterCount() const override { return sqlite3_bind_parameter_count(statement_.get()); }
  QString ParameterName(int index) const override {
    return Utf8(sqlite3_bind_parameter_name(statement_.get(), index));
  }
  void Bind(int index, const QVariant& value) override {
    BindValue(statement_.get(), index, value);
  }
  void BindBytes(int index, std::string_view bytes) override {
    // SQLITE_STATIC makes no copy: the caller's bytes must stay alive and unchanged until the
    // parameter is bound again or the cursor is gone.
    sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(), SQLITE_STATIC);
  }
  bool Step() override {
    const int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) return true;
    // Fail throws, so false means only that the statement ran to its end.
    if (rc != SQLITE_DONE) backend_.Fail(sqlite3_sql(statement_.get()));
    return false;
  }
  // Rewinds the statement for another run; the bound values stay as they are.
  void Reset() override { sqlite3_reset(statement_.get()); }
  int ColumnCount() const override { return sqlite3_column_count(statement_.get()); }
  QString ColumnName(int column) const override {
    return Utf8(sqlite3_column_name(statement_.get(), column));
  }
  Field Describe(int column) override { return DescribeColumn(statement_.get(), column); }
  QVariant Value(int column) const override { return ColumnValue(statement_.get(), column); }
  std::int64_t Int(int column) const override {
    return sqlite3_column_int64(statement_.get(), column);
  }
  QString Sql() const override { return Utf8(sqlite3_sql(statement_.get())); }

 private:
  SqliteBackend& backend_;
  Statement statement_;
};

// Owns an open blob handle and closes it on destruction. Reads and writes must lie within Size(),
// since SQLite cannot grow a value this way; a range past its end is refused and ends in Fail. The
// column's name is kept only for the error text.
class SqliteBlob final : public BlobHandle {
 public:
  SqliteBlob(SqliteBackend& backend, std::string column, sqlite3_blob* blob)
      : backend_(backend), column_(std::move(column)), blob_(blob) {}

  std::int64_t Size() const override { return sqlite3_blob_bytes(blob_.get()); }
  void Read(char* into, int size, int offset) const override {
    if (sqlite3_blob_read(blob_.get(), into, size, offset) != SQLITE_OK) {
      backend_.Fail(Translated(QT_TRANSLATE_NOOP("Connection", "чтение поля %1"), {column_}));
    }
  }
  void Write(const char* from, int size, int offset) override {
    if (sqlite3_blob_write(blob_.get(), from, size, offset) != SQLITE_OK) {
      backend_.Fail(Translated(QT_TRANSLATE_NOOP("Connection", "запись поля %1"), {column_}));
    }
  }

 private:
  struct Closer {
    void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
  };
  SqliteBackend& backend_;
  std::string column_;
  std::unique_ptr<sqlite3_blob, Closer> blob_;
};

// FTS5's own tokenizer, asked how it folds a character.
class Fts5Folding final : public TokenFolding {
 public:
  static std::unique_ptr<Fts5Folding> Open(sqlite3* db, const std::string& tokenizer,
                                           const std::string& options) {
    // SQLite hands out the FTS5 interface through a pointer bound to this query: stepping it fills
    // `api`. Without FTS5 the statement does not prepare, `api` stays null and the caller gets
    // null.
    fts5_api* api = nullptr;
    const Statement statement = TryPrepare(db, "SELECT fts5(?1)");
    if (statement) {
      sqlite3_bind_pointer(statement.get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
      sqlite3_step(statement.get());
    }
    if (api == nullptr || api->iVersion < 2) return nullptr;
    auto folding = std::unique_ptr<Fts5Folding>(new Fts5Folding(options));
    void* context = nullptr;
    // Finding must come first, since it fills in the functions that creation uses. If either call
    // fails, `folding` is dropped here, and the destructor calls xDelete only when an instance
    // exists.
    if (api->xFindTokenizer(api, tokenizer.c_str(), &context, &folding->tokenizer_) != SQLITE_OK ||
        folding->tokenizer_.xCreate(context, folding->arguments_.data(),
                                    static_cast<int>(folding->arguments_.size()),
                                    &folding->instance_) != SQLITE_OK) {
      return nullptr;
    }
    return folding;
  }
  ~Fts5Folding() override {
    if (instance_ != nullptr) tokenizer_.xDelete(instance_);
  }
  // A copy would delete the same instance twice, and its arguments_ would point into the other
  // object's words_.
  Fts5Folding(const Fts5Folding&) = delete;
  Fts5Folding& operator=(const Fts5Folding&) = delete;

  // The token of `c` three times over, which a trigram tokenizer keeps whole.
  std::string Folded(char32_t c) override {
    // With a trigram tokenizer that folds case, 'A' is sent as "AAA" and comes back as "aaa", so
    // the result is the folded character three times, not once.
    const QByteArray thrice = QString::fromUcs4(&c, 1).repeated(3).toUtf8();
    std::string token;
    tokenizer_.xTokenize(instance_, &token, FTS5_TOKENIZE_DOCUMENT, thrice.constData(),
                         static_cast<int>(thrice.size()),
                         [](void* out, int, const char* text, int size, int, int) {
                           // Each token overwrites the one before, so the last one is returned; if
                           // the tokenizer yields none, the result is empty.
                           static_cast<std::string*>(out)->assign(text, size);
                           return SQLITE_OK;
                         });
    return token;
  }

 private:
  // The options, separated by spaces, as the tokenizer's arguments.
  explicit Fts5Folding(const std::string& options) {
    std::string word;
    // The added space ends the last word: "case_sensitive 0" gives "case_sensitive" and "0".
    // Repeated spaces add no empty words.
    for (const char c : options + ' ') {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        words_.push_back(std::exchange(word, {}));
      }
    }
    // Pointers are taken only once words_ is complete, because a growing vector moves its strings
    // and would leave them dangling.
    for (const std::string& each : words_) arguments_.push_back(each.c_str());
  }

  std::vector<std::string> words_;
  std::vector<const char*> arguments_;
  fts5_tokenizer tokenizer_{};
  Fts5Tokenizer* instance_ = nullptr;
};

}  // namespace

// Also gives null, without an error, for text that holds no statement, such as a lone comment.
// Anything after the first statement is ignored. The length counts the terminating zero, which
// spares SQLite a copy of the text.
Statement TryPrepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Statement(raw);
}

std::string Refusal(const std::string& file, int code) {
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067 = 8 *
  // 256 + 19, and 19 is SQLITE_CONSTRAINT.
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Translated(
          QT_TRANSLATE_NOOP("Connection",
                            "Каталог %1 занят другой программой; повторите действие позже."),
          {file});
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return Translated(QT_TRANSLATE_NOOP("Connection", "В каталог %1 нельзя писать."), {file});
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Translated(QT_TRANSLATE_NOOP("Connection", "Каталог %1 повреждён."), {file});
    case SQLITE_FULL:
      return Translated(
          QT_TRANSLATE_NOOP("Connection", "На диске не хватило места для каталога %1."), {file});
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      return Translated(
          QT_TRANSLATE_NOOP("Connection", "Не удалось прочитать или записать каталог %1."), {file});
    case SQLITE_CONSTRAINT:
      return Translated(
          QT_TRANSLATE_NOOP("Connection", "Изменение не подходит к правилам каталога %1."), {file});
    case SQLITE_INTERRUPT:
      return Translated(QT_TRANSLATE_NOOP("Connection", "Работа с каталогом %1 прервана."), {file});
    case SQLITE_NOMEM:
      return Translated(
          QT_TRANSLATE_NOOP("Connection", "Для работы с каталогом %1 не хватило памяти."), {file});
    default:
      return Translated(QT_TRANSLATE_NOOP("Connection", "Каталог %1 не выполнил запрос."), {file});
  }
}

void SqliteBackend::Closer::operator()(sqlite3* db) const {
  // Unlike sqlite3_close, this accepts a connection with unfinished statements or open blobs and
  // frees it once the last of them is gone.
  sqlite3_close_v2(db);
}

SqliteBackend::SqliteBackend(std::filesystem::path file)
    : file_(std::move(file)), name_(file_.string()) {}

// The copy finishes before the last connection closes, so that closing finds little to do.
SqliteBackend::~SqliteBackend() {
  // Cleared first, so that a later Interrupt finds no connection; db_ itself closes after this
  // body, with the other members.
  interruptible_ = nullptr;
  checkpointer_.reset();
}

Features SqliteBackend::Features() {
  // Inside the class the plain name means this method, so the type needs its namespace.
  db::Features features;
  features.sql = SqlDialect::Sqlite;
  features.localFile = true;
  features.fileCare = true;
  features.ownSearchIndex = true;
  features.incrementalBlobs = true;
  features.zeroInText = true;
  return features;
}

void SqliteBackend::CheckpointInBackground() {
  // Made on demand and kept, so later large commits only send another request. The hook calls this
  // on the committing thread.
  if (!checkpointer_) {
    checkpointer_ = std::make_unique<Checkpointer>(std::filesystem::absolute(file_));
  }
  checkpointer_->Request();
}

void SqliteBackend::Close() {
  interruptible_ = nullptr;
  checkpointer_.reset();
  db_.reset();
  // The next connection lacks the hook and the log limit, so PrepareForWrite has to do its work
  // again. readOnly_ is likewise decided anew by Handle.
  walChecked_ = false;
  readOnly_ = false;
}

std::unique_ptr<Backend> SqliteBackend::OpenAnother() const {
  // The new backend shares only the path and connects on its own first use.
  return std::make_unique<SqliteBackend>(std::filesystem::absolute(file_));
}

// Returns the open connection or makes one. Nothing is stored in db_ until every step has
// succeeded, so a failed attempt leaves the backend closed and the next call starts over.
sqlite3* SqliteBackend::Handle() {
  if (db_) return db_.get();
  const auto refusal = [this](std::string_view why) {
    return Translated(QT_TRANSLATE_NOOP("Connection", "Не удалось открыть каталог %1: %2"),
                      {name_, why});
  };
  std::error_code error;
  // The error_code overload does not throw: a path that cannot be examined is reported as missing.
  if (!std::filesystem::exists(file_, error)) {
    throw EngineError(refusal(Translated(QT_TRANSLATE_NOOP("Connection", "такого файла нет"))));
  }
  if (!std::filesystem::is_regular_file(file_, error)) {
    throw EngineError(refusal(Translated(QT_TRANSLATE_NOOP("Connection", "это не файл"))));
  }

  // Decided once per connection; a change of permissions is noticed only after Close.
  readOnly_ = Unwritable(file_);
  const std::string target = readOnly_ ? ReadOnlyUri(file_) : name_;
  // Only the read-only target is a URI; the read-write one is the plain file name.
  const int flags = readOnly_ ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE;
  sqlite3* raw = nullptr;
  // One thread at a time uses a connection, so SQLite's own mutex would only cost.
  const int rc = sqlite3_open_v2(target.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the result is checked, because SQLite usually hands out a connection even when
  // opening fails, and it must still be closed. It stays null only when memory runs out.
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) {
    throw EngineError(refusal(Translated(QT_TRANSLATE_NOOP("Connection", "файл не открывается"))),
                      raw != nullptr ? sqlite3_errmsg(raw) : "out of memory", rc);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // SQLite reads the header lazily; a read now tells a foreign file at once.
  if (sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    const int code = sqlite3_extended_errcode(raw);
    // A foreign file gets its own wording; other failures, such as a lock held past the timeout,
    // are put into words by Refusal.
    if ((code & 0xFF) == SQLITE_NOTADB) {
      throw EngineError(
          refusal(Translated(QT_TRANSLATE_NOOP(
              "Connection", "файл не является каталогом Velmora (базой данных SQLite)"))),
          code);
    }
    throw EngineError(refusal(Refusal(name_, code)), sqlite3_errmsg(raw), code);
  }
  // Functions belong to a connection, so each new one needs them. Both calls may throw, in which
  // case `db` closes the connection.
  InstallJetLike(raw);
  InstallSortKey(raw);
  db_ = std::move(db);
  interruptible_ = raw;
  return raw;
}

std::int64_t SqliteBackend::MaxValueLength() {
  // A negative limit asks for the current value without changing it.
  return sqlite3_limit(Handle(), SQLITE_LIMIT_LENGTH, -1);
}

void SqliteBackend::LimitValueLength(std::int64_t bytes) {
  // Applies to this connection alone and is lost when it closes.
  sqlite3_limit(Handle(), SQLITE_LIMIT_LENGTH, static_cast<int>(bytes));
}

std::string SqliteBackend::ReadOnlyReason() {
  // Opening is what sets readOnly_, so it must come before the test. An empty answer means the
  // catalogue can be written.
  Handle();
  if (!readOnly_) return {};
  return Translated(QT_TRANSLATE_NOOP("Connection", "в него или в его папку нельзя писать"));
}

// Accepts exactly one statement: "SELECT 1; -- done" passes, "SELECT 1; SELECT 2" is refused.
// Without the check on the tail, the second query would be dropped silently.
CursorPtr SqliteBackend::Prepare(const std::string& sql) {
  sqlite3* db = Handle();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &raw, &tail);
  Statement statement(raw);
  if (rc != SQLITE_OK) Fail(sql);
  if (!OnlySpaceOrComments(tail)) {
    throw EngineError(
        Translated(QT_TRANSLATE_NOOP("Connection", "%1: можно выполнить только один запрос за раз"),
                   {name_}),
        Translated(QT_TRANSLATE_NOOP("Connection", "Запрос: %1"), {sql}));
  }
  // SQLite accepts blank text or a lone comment but returns no statement for it.
  if (!statement)
    throw EngineError(Translated(QT_TRANSLATE_NOOP("Connection", "%1: пустой запрос"), {name_}));
  return std::make_unique<SqliteCursor>(*this, std::move(statement));
}

CursorPtr SqliteBackend::TryPrepare(const std::string& sql) {
  // Unlike Prepare, this does not look at text after the first statement, and refused and empty
  // SQL both give null. Opening the catalogue may still throw.
  Statement statement = db::TryPrepare(Handle(), sql);
  if (!statement) return nullptr;
  return std::make_unique<SqliteCursor>(*this, std::move(statement));
}

void SqliteBackend::Execute(const std::string& script) {
  // Runs the statements in turn and stops at the first failure; earlier ones stand unless the
  // script or the caller opened a transaction.
  if (sqlite3_exec(Handle(), script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail(script);
  }
}

std::int64_t SqliteBackend::Changes() {
  return sqlite3_changes64(Handle());
}

std::int64_t SqliteBackend::LastInsertRowid() {
  return sqlite3_last_insert_rowid(Handle());
}

QString SqliteBackend::RowidColumn(const QString&) {
  // SQLite's built-in name for the row number, the same for each table that has one, so the table
  // is not needed.
  return QStringLiteral("_rowid_");
}

bool SqliteBackend::HasTable(const QString& name) {
  // Views do not count, and the name must match the stored one in case.
  const CursorPtr exists = Prepare("SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?");
  exists->Bind(1, name);
  return exists->Step();
}

std::unique_ptr<BlobHandle> SqliteBackend::OpenBlob(const std::string& table,
                                                    const std::string& column, std::int64_t rowid,
                                                    bool writable) {
  sqlite3_blob* raw = nullptr;
  const int rc = sqlite3_blob_open(Handle(), "main", table.c_str(), column.c_str(), rowid,
                                   writable ? 1 : 0, &raw);
  // Null covers every refusal, such as a missing row or column; the caller decides what that
  // means.
  if (rc != SQLITE_OK) {
    sqlite3_blob_close(raw);
    return nullptr;
  }
  return std::make_unique<SqliteBlob>(*this, column, raw);
}

void SqliteBackend::Begin() {
  // IMMEDIATE takes the write lock now, waiting up to the busy timeout. A plain BEGIN would ask
  // for it at the first write and could be refused halfway through.
  Execute("BEGIN IMMEDIATE");
}

bool SqliteBackend::TryBegin() {
  // As Begin, but without waiting; the timeout is put back whether or not it succeeded. False
  // stands for any failure, including a transaction already open.
  sqlite3_busy_timeout(Handle(), 0);
  const int begun = sqlite3_exec(Handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(Handle(), kBusyTimeoutMs);
  return begun == SQLITE_OK;
}

void SqliteBackend::BeginRead() {
  // Takes no lock yet: the view of the data is fixed by the first read, not here.
  Execute("BEGIN");
}

void SqliteBackend::Commit() {
  Execute("COMMIT");
}

void SqliteBackend::Rollback() noexcept {
  // Does not open a closed catalogue. The result is ignored because SQLite may already have rolled
  // back by itself, for instance when the disk is full.
  if (db_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteBackend::PrepareForWrite() {
  // Once per connection. Call it outside a transaction, where SQLite cannot switch to WAL; a
  // failed switch is not tried again until the catalogue is reopened.
  if (walChecked_) return;
  sqlite3* db = Handle();
  // Another journal mode (a file system without shared memory) still works, only slower.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, kJournalSizeLimit, nullptr, nullptr, nullptr);
  if (const CursorPtr pageSize = Prepare("PRAGMA page_size"); pageSize->Step()) {
    pageSize_ = pageSize->Int(0);
  }
  // Installed after pageSize_ is known, since the hook multiplies by it. It takes the place of
  // SQLite's automatic checkpoint, which uses the same slot.
  sqlite3_wal_hook(db, CheckpointAndTruncate, this);
  walChecked_ = true;
}

void SqliteBackend::ReadMapped() {
  // A page of 16 KiB or more costs less as one read call than as the faults that map it.
  const CursorPtr pageSize = Prepare("PRAGMA page_size");
  if (pageSize->Step() && pageSize->Int(0) >= kLeastReadPage) return;
  // SQLite lowers a larger size to the most it was built for.
  Execute("PRAGMA mmap_size=1099511627776");
}

void SqliteBackend::WriteInBulk() {
  // The post's own commit and every checkpoint still sync the log before it counts.
  Execute("PRAGMA synchronous=NORMAL");
  // With no hook, commits no longer checkpoint and the log grows until Checkpoint is called.
  // PrepareForWrite must have run before, or it would put the hook back; afterwards the hook
  // returns only with a new connection.
  sqlite3_wal_hook(Handle(), nullptr, nullptr);
}

void SqliteBackend::Checkpoint() {
  // PASSIVE copies what it can without waiting for readers or writers and leaves the log file at
  // its size. What remains is left to a later call.
  sqlite3_wal_checkpoint_v2(Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void SqliteBackend::Interrupt() noexcept {
  // Meant for another thread, so it reads the atomic pointer and does not open anything. The
  // running statement then ends with SQLITE_INTERRUPT, which Step passes to Fail.
  if (sqlite3* db = interruptible_.load()) sqlite3_interrupt(db);
}

std::unique_ptr<TokenFolding> SqliteBackend::OpenTokenFolding(const std::string& tokenizer,
                                                              const std::string& options) {
  return Fts5Folding::Open(Handle(), tokenizer, options);
}

void SqliteBackend::Fail(const std::string& context) {
  // Must run before any other call on the connection, which would replace the error being
  // reported. Without a connection the code is 0 and Refusal uses its general text.
  const int code = db_ ? sqlite3_extended_errcode(db_.get()) : 0;
  std::string detail = name_ + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "not open");
  if (!context.empty())
    detail += '\n' + Translated(QT_TRANSLATE_NOOP("Connection", "Запрос: %1"), {context});
  throw EngineError(Refusal(name_, code), detail, code);
}

void SqliteBackend::Create(const std::filesystem::path& file, const char* script) {
  const std::string name = file.string();
  std::error_code error;
  // Refuses also when the path cannot be examined, so a file in an unknown state is not touched.
  if (std::filesystem::exists(file, error) || error) {
    throw EngineError(Translated(
        QT_TRANSLATE_NOOP("Connection", "Не удалось создать каталог %1: такой файл уже есть"),
        {name}));
  }
  bool created = false;
  try {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(name.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Declared inside the try block, so the connection is closed before the handler below removes
    // its files.
    const std::unique_ptr<sqlite3, Closer> db(raw);
    created = rc == SQLITE_OK;
    char* message = nullptr;
    if (!created || sqlite3_exec(raw, script, nullptr, nullptr, &message) != SQLITE_OK ||
        sqlite3_exec(raw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // Copied before sqlite3_free releases the message. The script's own message comes first; a
      // failed opening or switch to WAL has none, so the connection's is used.
      const std::string why = message != nullptr ? message
                              : raw != nullptr   ? sqlite3_errmsg(raw)
                                                 : "out of memory";
      sqlite3_free(message);
      throw EngineError(
          Translated(QT_TRANSLATE_NOOP("Connection", "Не удалось создать каталог %1: %2"),
                     {name, why}),
          raw != nullptr ? sqlite3_extended_errcode(raw) : SQLITE_NOMEM);
    }
  } catch (...) {
    // A half-made catalogue would later pass for a real one.
    if (created) {
      // For "a.db" this removes "a.db", "a.db-journal", "a.db-wal" and "a.db-shm". Failures go
      // into `error`, so the first exception is the one that reaches the caller.
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::remove(name + suffix, error);
      }
    }
    throw;
  }
}

}  // namespace velmora::db

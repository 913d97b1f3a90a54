#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/Blob.h"
#include "platform/engine/Cursor.h"

namespace velmora::db {

// The SQL a backend speaks where a statement cannot be written once for both (schemas, sequences).
enum class SqlDialect { Sqlite, PostgreSql };

// What a backend can do, asked for instead of which one it is.
struct Features {
  SqlDialect sql = SqlDialect::Sqlite;
  // The catalogue is one file on this machine: it is created by making the file, the journals
  // beside it are never packed, and a large package waits in parts beside it, under a lock.
  bool localFile = false;
  // The file can be backed up, checked and compacted by Velmora (a server keeps its own).
  bool fileCare = false;
  // Searches are narrowed by a trigram index kept inside the catalogue by its own triggers; a
  // server's indexes serve the search directly.
  bool ownSearchIndex = false;
  // A long value is made as a zeroblob of its length and filled in place, and read in pieces
  // without the rest of its row; otherwise it goes to the backend as one value.
  bool incrementalBlobs = false;
  // Every value is bounded on its own rather than the whole row together.
  bool valuesBoundedAlone = false;
  // A text may hold the character U+0000 (a zero byte); where it cannot, such a text is refused
  // whole, never cut at the zero.
  bool zeroInText = false;
};

// How a backend's full-text tokenizer folds characters: equal results for two characters exactly
// when the index keeps them as one.
class TokenFolding {
 public:
  virtual ~TokenFolding() = default;
  virtual std::string Folded(char32_t c) = 0;
};

// One database a Connection works on. Statements are written as SQLite reads them; a backend
// that speaks otherwise translates them. One thread at a time uses a backend, except Interrupt.
class Backend {
 public:
  virtual ~Backend() = default;

  // The file, or the server's address without a password.
  virtual const std::string& Name() const = 0;
  virtual Features Can() const = 0;
  virtual bool Connected() const = 0;
  // Throws EngineError when the database cannot be reached; PasswordNeeded when a server asks
  // for a password it has none for.
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Kept in memory for this database and those opened like it; a file has no use for one.
  virtual void SetPassword(const std::string& password) = 0;
  // The same database for another connection (another thread).
  virtual std::unique_ptr<Backend> OpenAnother() const = 0;

  virtual CursorPtr Prepare(const std::string& sql) = 0;
  virtual CursorPtr TryPrepare(const std::string& sql) = 0;
  // Statements that return no rows, several separated by semicolons, in the backend's own SQL.
  virtual void Execute(const std::string& script) = 0;
  virtual std::int64_t Changes() = 0;
  virtual std::int64_t LastInsertRowid() = 0;
  virtual QString RowidColumn(const QString& table) = 0;
  virtual bool HasTable(const QString& name) = 0;
  virtual std::unique_ptr<BlobHandle> OpenBlob(const std::string& table, const std::string& column,
                                               std::int64_t rowid, bool writable) = 0;

  virtual void Begin() = 0;
  virtual void BeginRead() = 0;
  // Begin, unless another writer holds the catalogue now: then false, at once, and nothing begun.
  virtual bool TryBegin() {
    Begin();
    return true;
  }
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;

  virtual std::int64_t MaxValueLength() = 0;
  virtual void LimitValueLength(std::int64_t bytes) = 0;
  // Why nothing may be written, as the end of a sentence in the user's words (a file or folder
  // that cannot be written, a role that may only read); empty when changes may be made. Asked
  // once a session.
  virtual std::string ReadOnlyReason() = 0;
  // Runs before the first write, after the pending reads are finished.
  virtual void PrepareForWrite() = 0;
  // For a connection of its own that writes much in short transactions.
  virtual void WriteInBulk() = 0;
  virtual void Checkpoint() = 0;
  // Reads the catalogue through a mapping of its file where the backend can; nothing otherwise.
  virtual void ReadMapped() {}
  // Stops the statement running on this backend, from any thread.
  virtual void Interrupt() noexcept = 0;
  // Null when the backend has no such tokenizer.
  virtual std::unique_ptr<TokenFolding> OpenTokenFolding(const std::string& tokenizer,
                                                         const std::string& options) = 0;

  [[noreturn]] virtual void Fail(const std::string& context) = 0;
};

}  // namespace velmora::db

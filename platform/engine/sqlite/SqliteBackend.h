#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/engine/Backend.h"

struct sqlite3;

namespace velmora::db {

class Checkpointer;

// A catalogue file, through SQLite: opened read-write (read-only, immutable, when the file or its
// folder cannot be written) with a busy timeout, since a second process may share it, and the WAL
// journal from the first write. Jet's LIKE is installed on it. Opened without SQLite's mutex: one
// thread uses it at a time.
class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(std::filesystem::path file);
  ~SqliteBackend() override;

  static db::Features Features();
  // Makes a new file and runs `script` on it; throws EngineError, leaving no file, when the file
  // exists or anything fails.
  static void Create(const std::filesystem::path& file, const char* script);

  const std::string& Name() const override { return name_; }
  db::Features Can() const override { return Features(); }
  bool Connected() const override { return db_ != nullptr; }
  void Open() override { Handle(); }
  void Close() override;
  void SetPassword(const std::string&) override {}
  std::unique_ptr<Backend> OpenAnother() const override;

  CursorPtr Prepare(const std::string& sql) override;
  CursorPtr TryPrepare(const std::string& sql) override;
  void Execute(const std::string& script) override;
  std::int64_t Changes() override;
  std::int64_t LastInsertRowid() override;
  QString RowidColumn(const QString& table) override;
  bool HasTable(const QString& name) override;
  std::unique_ptr<BlobHandle> OpenBlob(const std::string& table, const std::string& column,
                                       std::int64_t rowid, bool writable) override;

  void Begin() override;
  void BeginRead() override;
  bool TryBegin() override;
  void Commit() override;
  void Rollback() noexcept override;

  std::int64_t MaxValueLength() override;
  void LimitValueLength(std::int64_t bytes) override;
  std::string ReadOnlyReason() override;
  void PrepareForWrite() override;
  void WriteInBulk() override;
  void Checkpoint() override;
  void ReadMapped() override;
  void Interrupt() noexcept override;
  std::unique_ptr<TokenFolding> OpenTokenFolding(const std::string& tokenizer,
                                                 const std::string& options) override;

  [[noreturn]] void Fail(const std::string& context) override;

  // Opens on first use; throws EngineError naming the file when it is missing or not a database.
  sqlite3* Handle();
  // Has the log of a large commit copied into the catalogue in the background.
  void CheckpointInBackground();
  // The catalogue's page size, as PrepareForWrite found it.
  std::int64_t PageSize() const { return pageSize_; }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };

  std::filesystem::path file_;
  std::string name_;
  std::unique_ptr<sqlite3, Closer> db_;
  // db_ as Interrupt sees it from another thread.
  std::atomic<sqlite3*> interruptible_ = nullptr;
  // Made at the first large commit; gone before db_ closes.
  std::unique_ptr<Checkpointer> checkpointer_;
  std::int64_t pageSize_ = 4096;
  bool walChecked_ = false;
  bool readOnly_ = false;
};

}  // namespace velmora::db

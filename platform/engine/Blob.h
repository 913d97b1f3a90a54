#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::db {

class Connection;

// One value of a row as a backend reads or writes it in pieces.
class BlobHandle {
 public:
  virtual ~BlobHandle() = default;
  virtual std::int64_t Size() const = 0;
  // Both throw EngineError naming the column when the backend refuses.
  virtual void Read(char* into, int size, int offset) const = 0;
  virtual void Write(const char* from, int size, int offset) = 0;
};

// One value of a table opened for reading or writing in pieces; closed when destroyed.
class Blob {
 public:
  // Invalid when the backend refuses: a NULL or a number cannot be opened as a blob, nor a row
  // that is not there. `rowid` is what Connection::RowidColumn names. Writing in place needs
  // the feature incrementalBlobs.
  static Blob Open(Connection& connection, const std::string& table, const std::string& column,
                   std::int64_t rowid, bool writable);

  bool Valid() const { return handle_ != nullptr; }
  int Size() const { return static_cast<int>(handle_->Size()); }
  void Read(char* into, int size, int offset) const { handle_->Read(into, size, offset); }
  void Write(const char* from, int size, int offset) { handle_->Write(from, size, offset); }

 private:
  explicit Blob(std::unique_ptr<BlobHandle> handle) : handle_(std::move(handle)) {}
  std::unique_ptr<BlobHandle> handle_;
};

}  // namespace velmora::db

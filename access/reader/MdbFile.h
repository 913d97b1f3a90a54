#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/JetStream.h"

namespace velmora::access::reader {

class MdbTable;

// An Access file opened through mdbtools' library. Only the reader's own process does this:
// libmdb follows what the file says without bounds, and may loop, grow without end or crash on a
// damaged file.
class MdbFile {
 public:
  // Throws Unreadable when the file is no Jet file libmdb can open, or its tables are not listed.
  explicit MdbFile(const std::filesystem::path& file);
  ~MdbFile();
  MdbFile(const MdbFile&) = delete;
  MdbFile& operator=(const MdbFile&) = delete;

  const std::filesystem::path& File() const { return file_; }
  // libmdb's number of the Jet version (MDB_VER_JET3...).
  std::uint32_t Version() const;
  bool Unicode() const;

 private:
  friend class MdbTable;
  struct Handle;
  std::filesystem::path file_;
  std::unique_ptr<Handle> handle_;
};

// A table of an MdbFile read row by row; values are those of the current row.
class MdbTable {
 public:
  // Throws Unreadable when the file holds no table of that name.
  MdbTable(MdbFile& file, const std::string& name);
  ~MdbTable();
  MdbTable(const MdbTable&) = delete;
  MdbTable& operator=(const MdbTable&) = delete;

  const std::vector<Column>& Columns() const { return columns_; }
  std::uint64_t RowCount() const;
  // False after the last row.
  bool Next();

  bool IsNull(int column) const;
  std::int64_t Integer(int column) const;
  bool Boolean(int column) const;
  // A text column's bytes as stored.
  std::string_view Bytes(int column) const;
  // The length a memo or long binary value declares.
  std::uint32_t DeclaredLength(int column) const;
  // A memo or long binary value as stored, in pieces of at most a page; returns its size.
  // Throws Unreadable when its pages do not add up to the length it declares.
  std::uint64_t ReadLong(int column, const std::function<void(std::string_view)>& piece);

 private:
  [[noreturn]] void Damaged(int column, const std::string& what) const;
  // The current value's bytes on the page, checked to lie within it.
  std::string_view OnPage(int column, std::size_t atLeast) const;

  MdbFile& file_;
  struct Def;
  std::unique_ptr<Def> def_;
  std::vector<Column> columns_;
};

}  // namespace velmora::access::reader

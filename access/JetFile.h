#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "access/JetStream.h"
#include "access/ReaderProcess.h"

namespace velmora::access {

// What is wrong with an Access file, in Russian, naming the file.
class AccessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the file starts with the signature of a Jet (Access) database.
bool IsAccessFile(const std::filesystem::path& file);

class JetTable;

// An Access file read through mdbtools' library, which runs in a process of its own (see
// ReaderProcess): a damaged file can make libmdb loop, swell or crash, and that only ends the
// reading with an AccessError. Pages are read as they are needed; the file is never held in
// memory.
class JetFile {
 public:
  // `codePage` (an iconv name) is the 8-bit text of a Jet 3 file; Jet 4 text is Unicode.
  // `waiting` is called while the reader is waited for. Throws AccessError when the file is
  // missing or no Jet file; what libmdb finds wrong comes with the first reading.
  JetFile(std::filesystem::path file, std::string codePage, Waiting waiting = {});

  const std::filesystem::path& File() const { return file_; }
  // Jet 4 and later keep text as UTF-16.
  bool Unicode() const;
  // "Jet 3", "Jet 4", "Access 2007"...
  std::string Format() const;

 private:
  friend class JetTable;
  std::uint32_t Version() const;

  std::filesystem::path file_;
  std::string codePage_;
  Waiting waiting_;
  std::uint64_t size_ = 0;
  mutable std::optional<std::uint32_t> version_;
};

// A table of an Access file read row by row, as its reader streams it. Values are those of the
// current row; a long binary value is read once, and before any that follows it in the table.
class JetTable {
 public:
  // `only` names the columns whose values are wanted (all when empty); the others cannot be
  // read. Throws AccessError when the file holds no table of that name.
  JetTable(JetFile& file, const std::string& name, const std::vector<std::string>& only = {});
  // The table `name` from a stream read from `stream` as the reader's of `file` would be.
  JetTable(const std::filesystem::path& file, std::uint64_t fileSize, std::string name,
           package::UniqueFd stream, Waiting waiting = {});
  ~JetTable();
  JetTable(const JetTable&) = delete;
  JetTable& operator=(const JetTable&) = delete;

  const std::vector<Column>& Columns() const { return columns_; }
  // The position of the column, letter case ignored as Jet does; -1 when there is none.
  int Find(std::string_view name) const;
  // The rows the table declares.
  std::uint64_t RowCount() const { return declaredRows_; }

  // Moves to the next row; false after the last.
  bool Next();

  // Whether the value is null (or, as mdb-export has it, empty). A Yes/No value never is.
  bool IsNull(int column) const;
  std::int64_t Integer(int column) const;
  bool Boolean(int column) const;
  // A text or memo value as UTF-8. Bytes with no character in the code page become U+FFFD.
  std::string Text(int column) const;
  // A long binary value as stored, handed on in pieces of at most a page; returns its size.
  std::uint64_t ReadLong(int column, const std::function<void(std::string_view)>& piece);

  // The lines of messages libmdb wrote while the table was read.
  std::uint64_t Diagnostics() const { return reader_->Diagnostics(); }

 private:
  struct Value {
    bool present = false;
    std::int64_t integer = 0;
    std::string text;
    std::uint32_t declared = 0;
  };
  void ReadHeader();
  void ReadRow(const std::string& payload);
  void ReadMemo(Value& value);
  // Reads the pieces of a value of `declared` bytes, of at most `growth` times as many bytes in
  // all, handing each to `piece` (which may be empty).
  std::uint64_t ReadPieces(std::uint32_t declared, std::uint64_t growth,
                           const std::function<void(std::string_view)>& piece);
  void SkipLongValues();
  const Value& ValueOf(int column, ColumnKind kind) const;
  [[noreturn]] void Damaged(const std::string& what);

  std::filesystem::path file_;
  std::uint64_t fileSize_;
  std::unique_ptr<ReaderProcess> reader_;
  std::string name_;
  std::vector<Column> columns_;
  std::vector<bool> chosen_;
  std::uint64_t declaredRows_ = 0;
  std::uint64_t rowsRead_ = 0;
  std::uint64_t longBytes_ = 0;
  bool done_ = false;
  std::vector<Value> values_;
  // The current row's long binary values not read yet, in column order.
  std::vector<int> unreadLongs_;
};

// Reads every value of the rows still to come, as an import would; the number of rows read.
std::uint64_t ReadEveryValue(JetTable& table);

}  // namespace velmora::access

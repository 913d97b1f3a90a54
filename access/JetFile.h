#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::access {

// What is wrong with an Access file, in Russian, naming the file.
class AccessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the file starts with the signature of a Jet (Access) database.
bool IsAccessFile(const std::filesystem::path& file);

// The kinds of column the reader tells apart.
enum class ColumnKind { Integer, Boolean, Text, Memo, LongBinary, Other };

// One column of a table as the file declares it.
struct Column {
  std::string name;
  ColumnKind kind = ColumnKind::Other;
};

class JetTable;

// An Access file opened for reading through mdbtools' library. Pages are read as they are
// needed; the file is never held in memory.
class JetFile {
 public:
  // `codePage` (an iconv name) is the 8-bit text of a Jet 3 file; Jet 4 text is Unicode.
  // Throws AccessError when the file is missing or no Jet file.
  JetFile(std::filesystem::path file, std::string codePage);
  ~JetFile();
  JetFile(const JetFile&) = delete;
  JetFile& operator=(const JetFile&) = delete;

  const std::filesystem::path& File() const { return file_; }
  // Jet 4 and later keep text as UTF-16.
  bool Unicode() const;
  // "Jet 3", "Jet 4", "Access 2007"...
  std::string Format() const;

 private:
  friend class JetTable;
  // libmdb's handle, kept out of every includer.
  struct Handle;
  std::filesystem::path file_;
  std::string codePage_;
  std::unique_ptr<Handle> handle_;
};

// A table of a JetFile read row by row. Values are those of the current row.
class JetTable {
 public:
  // Throws AccessError when the file holds no table of that name.
  JetTable(JetFile& file, const std::string& name);
  ~JetTable();
  JetTable(const JetTable&) = delete;
  JetTable& operator=(const JetTable&) = delete;

  const std::vector<Column>& Columns() const { return columns_; }
  // The position of the column, letter case ignored as Jet does; -1 when there is none.
  int Find(std::string_view name) const;
  // The rows the table declares.
  std::uint64_t RowCount() const;

  // Moves to the next row; false after the last.
  bool Next();
  // Back before the first row.
  void Rewind();

  // Whether the value is null (or, as mdb-export has it, empty).
  bool IsNull(int column) const;
  std::int64_t Integer(int column) const;
  bool Boolean(int column) const;
  // A text or memo value as UTF-8; a memo is read in pieces. Bytes with no character in the
  // code page become U+FFFD.
  std::string Text(int column);
  // A long value (OLE or memo) as stored, handed on in pieces of at most a page; returns its
  // size. Throws AccessError when its pages do not add up to the size it declares.
  std::uint64_t ReadLong(int column, const std::function<void(std::string_view)>& piece);

 private:
  [[noreturn]] void Damaged(int column, const std::string& what) const;

  JetFile& file_;
  struct Def;
  std::unique_ptr<Def> def_;
  std::vector<Column> columns_;
  std::uint64_t rowsRead_ = 0;
};

}  // namespace velmora::access

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/ByteSource.h"

namespace velmora::package {

// A read position over a package held in memory. It only moves forward and never past the end.
class PackageCursor {
 public:
  explicit PackageCursor(std::string_view package) : package_(package) {}

  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return package_.size() - position_; }

  // The next n bytes, consumed; nothing, and nothing consumed, when fewer remain.
  std::optional<std::string_view> Take(std::size_t n);
  std::optional<std::string_view> TakeData(std::size_t n) { return Take(n); }
  // Bytes in memory never fail to be read.
  int ReadError() const { return 0; }

 private:
  std::string_view package_;
  std::size_t position_ = 0;
};

// The contents of one entry: its DataSize as stored and, when that is 1 or more, its bytes.
struct FileContents {
  std::int32_t DataSize = 0;
  std::string_view FileData;

  bool HasData() const { return DataSize > 0; }
};

// Each returns nothing when the package ends before the field does.
std::optional<std::int32_t> ReadInt32(PackageCursor& cursor);
// A length of 0 or less gives the empty text and consumes nothing more.
std::optional<std::string> ReadCountedString(PackageCursor& cursor);
// A DataSize of 0 or less gives no data and consumes nothing more.
std::optional<FileContents> ReadFileContents(PackageCursor& cursor);

// How the walk of a package ended.
enum class PackageEnd {
  Whole,       // every announced entry was read
  Damaged,     // the package ends before its fields do
  ReadFailed,  // a read of the package failed (error): what lies past it is not known
};

// Called once per entry in package order: its stored name and its data, or nullptr for an entry
// without data. The view lives as long as the package.
using EntryStepFunction =
    std::function<void(const std::string& storedName, const std::string_view* data)>;

// Walks the package: appends the method, version, count and list-head lines and one line per
// entry to report, and hands every complete entry to entryStep. A package that ends before its
// fields do stops the walk with one line saying after which entry it is damaged; no entry with
// part of its data is handed on. Bytes after the last announced entry are ignored. Returns how
// the walk ended.
PackageEnd ReadFilePackage(PackageCursor& cursor, std::vector<std::string>& report,
                           const EntryStepFunction& entryStep);

// Where an entry's data lies in a package that is not held in memory.
struct FileSpan {
  ByteSource* source = nullptr;
  std::uint64_t offset = 0;
  std::size_t size = 0;
};

// A read position over a package in a file or in the catalogue, for walking packages too large
// to hold in memory: fields are read through a small window, data is only located.
class PackageFileCursor {
 public:
  // readAhead: how much past a field is read with it; a walk that skips most data reads little.
  explicit PackageFileCursor(ByteSource& source, std::size_t readAhead = kWalkReadAhead)
      : source_(source), size_(source.Size()), readAhead_(readAhead) {}

  static constexpr std::size_t kWalkReadAhead = 64 * 1024;
  static constexpr std::size_t kHeaderReadAhead = 2 * 1024;

  std::uint64_t Position() const { return position_; }
  std::uint64_t Remaining() const { return size_ - position_; }
  // Moves forward to `position` (at most the size), skipping what lies between unread.
  void SkipTo(std::uint64_t position);
  // As PackageCursor::Take. A field that cannot be read gives nothing, and nothing more is given
  // from then on: the source failed, or ended before its size (the package shrank since it was
  // measured, EIO).
  std::optional<std::string_view> Take(std::size_t n);
  std::optional<FileSpan> TakeData(std::size_t n);
  // The system's error of the read that stopped the cursor; 0 while none has.
  int ReadError() const { return readError_; }

 private:
  // Fills the window from the position: the field's n bytes and a read ahead for the fields after
  // it. False, with the error kept, when the field cannot be read whole.
  bool Refill(std::size_t n);

  ByteSource& source_;
  std::uint64_t size_;
  std::size_t readAhead_;
  std::uint64_t position_ = 0;
  std::string window_;
  std::uint64_t windowStart_ = 0;
  int readError_ = 0;
};

using FileEntryStepFunction =
    std::function<void(const std::string& storedName, const FileSpan* data)>;

// ReadFilePackage over a package file: the same lines and the same treatment of damage. A read
// that fails stops the walk alike, with the line of ReadFailedLine instead of a damage line. Data
// is only located: a failure inside an entry's data is met by whoever reads it.
PackageEnd ReadFilePackage(PackageFileCursor& cursor, std::vector<std::string>& report,
                           const FileEntryStepFunction& entryStep);

// Called once per entry in package order, with its position from 0, its stored name and where its
// data lies (nullptr for an entry without data); false ends the walk there.
using HeaderStepFunction = std::function<bool(std::size_t index, const std::string& storedName,
                                              std::int32_t dataSize, const FileSpan* data)>;

// Walks the entry headers alone, data only located and skipped, until the step says no more.
// Whole when the step ended the walk or every announced entry was read.
PackageEnd WalkEntryHeaders(PackageFileCursor& cursor, const HeaderStepFunction& step);

// The method, the version and the count of entries at the cursor; nothing when the package ends
// or fails before them.
std::optional<std::int32_t> TakeEntryCount(PackageFileCursor& cursor);
// WalkEntryHeaders from the header of entry `first` at the cursor, up to entry count - 1.
PackageEnd WalkEntryHeadersFrom(PackageFileCursor& cursor, std::int64_t first, std::int64_t count,
                                const HeaderStepFunction& step);

// The report line of a package that ends inside its header.
std::string DamagedHeaderLine();
// The report line of a package that ends after entry number done was read whole, below listed
// entry lines: done, or done + 1 when the next entry's name was read but not its data. The
// wording never contradicts the lines above it.
std::string DamagedAfterLine(std::int64_t done, std::int64_t listed);
inline std::string DamagedAfterLine(std::int64_t done) {
  return DamagedAfterLine(done, done);
}
// The report line of a package that could not be read to its end, with the system's error; the
// entry lines above it show how far the walk got.
std::string ReadFailedLine(int error);

}  // namespace velmora::package

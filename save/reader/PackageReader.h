#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::save {

// A read position over a package held in memory. It only moves forward and never past the end.
class PackageCursor {
 public:
  explicit PackageCursor(std::string_view package) : package_(package) {}

  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return package_.size() - position_; }

  // The next n bytes, consumed; nothing, and nothing consumed, when fewer remain.
  std::optional<std::string_view> Take(std::size_t n);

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

// Called once per entry in package order: its stored name and its data, or nullptr for an entry
// without data. The view lives as long as the package.
using EntryStepFunction =
    std::function<void(const std::string& storedName, const std::string_view* data)>;

// Walks the package: appends the method, version, count and list-head lines and one line per
// entry to report, and hands every complete entry to entryStep. A package that ends before its
// fields do stops the walk with one line saying after which entry it is damaged; no entry with
// part of its data is handed on. Bytes after the last announced entry are ignored.
void ReadFilePackage(PackageCursor& cursor, std::vector<std::string>& report,
                     const EntryStepFunction& entryStep);

// The report line of a package that ends inside its header or after entry number done.
std::string DamagedHeaderLine();
std::string DamagedAfterLine(std::int64_t done);

}  // namespace velmora::save

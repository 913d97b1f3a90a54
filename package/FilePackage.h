#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "package/Progress.h"

namespace velmora::package {

// The header fields every package starts with.
inline constexpr std::string_view kPackageMethod = "package files from the dorvan";
inline constexpr std::string_view kPackageMethodVersion = "001";
// Every count and size of the format is a signed 32-bit little-endian integer.
inline constexpr std::size_t kInt32Size = 4;
// The method and its version as counted strings, then the entry count.
inline constexpr std::size_t kPackageHeaderSize =
    kInt32Size + kPackageMethod.size() + kInt32Size + kPackageMethodVersion.size() + kInt32Size;
// An entry's bytes besides its name and data: the name's count and DataSize.
inline constexpr std::size_t kEntryOverhead = 2 * kInt32Size;
// DataSize of an entry whose file could not be opened or read.
inline constexpr std::int32_t kUnreadableDataSize = -1;
// The largest file a DataSize can describe.
inline constexpr std::int64_t kMaxPackedFileSize = INT32_MAX;

// Packing refused: a file is too large for the format.
class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The package file could not be written; Error() is the system's cause.
class PackageWriteError : public PackageError {
 public:
  explicit PackageWriteError(int error);
  int Error() const { return error_; }

 private:
  int error_;
};

// The refusal of a file of 2 GiB or more, naming it.
PackageError FileTooLarge(const std::string& path);

// Appends the 4 bytes of value, least significant first.
void WriteInt32(std::string& buffer, std::int32_t value);

// Appends the byte count of text, then its bytes. Throws PackageError for a text of 2 GiB or more.
void WriteCountedString(std::string& buffer, std::string_view text);

// Appends DataSize and the bytes of the file at path, read with one request straight into
// buffer. DataSize is -1 when the file cannot be opened or read or is no regular file, and the
// count actually read when the file shrank. Throws PackageError for a file of 2 GiB or more.
void WriteFileContents(std::string& buffer, const std::string& path);

// The whole package: entry i is storedNames[i] with the contents of sourcePaths[i]. Every source
// is measured first, so a file of 2 GiB or more is refused (PackageError naming it) before
// anything is packed, and the buffer is reserved once at its final size. The progress moves one
// step per file.
std::string BuildFilePackage(const std::vector<std::string>& storedNames,
                             const std::vector<std::string>& sourcePaths,
                             PackProgress* progress = nullptr);

}  // namespace velmora::package

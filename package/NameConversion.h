#pragma once

#include <iconv.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/ByteSource.h"

namespace velmora::package {

// Converts 8-bit text of one code page (an iconv name: "CP1251", "KOI8-R") to UTF-8.
class NameConverter {
 public:
  // Throws PackageError when the system knows no such code page.
  explicit NameConverter(const std::string& codePage);

  const std::string& CodePage() const { return codePage_; }
  // Nothing when a byte has no character in the code page.
  std::optional<std::string> ToUtf8(std::string_view text) const;

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  std::string codePage_;
  std::unique_ptr<void, Closer> iconv_;
};

// The outcome of rewriting a package with its names in UTF-8.
struct ConvertedPackage {
  std::uint64_t size = 0;
  // Names kept byte for byte because they could not be converted, in package order.
  std::vector<std::string> unconverted;
  // Set when the source is no whole package: then nothing is written and this says why.
  std::optional<std::string> damage;
};

// Reads the package from `from` and writes it to `to` at its current offset with every stored
// name converted: the header, counts and data bytes as they were, each name's count recomputed.
// Neither package is held in memory. Throws PackageWriteError when `to` cannot be written or
// `from` cannot be read: a package that cannot be read is not taken for a damaged one.
ConvertedPackage ConvertPackageNames(ByteSource& from, int to, const NameConverter& converter);
// The same for the package of `size` bytes in the file `from` (positioned reads, from offset 0).
ConvertedPackage ConvertPackageNames(int from, std::uint64_t size, int to,
                                     const NameConverter& converter);

}  // namespace velmora::package

#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "package/ByteSource.h"

namespace velmora::testing {

// Bytes in memory read as a package is read from a file or a catalogue.
class StringSource final : public package::ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(n, bytes_.size() - offset);
    std::copy_n(bytes_.data() + offset, count, into);
    return static_cast<std::int64_t>(count);
  }

 private:
  std::string bytes_;
};

}  // namespace velmora::testing

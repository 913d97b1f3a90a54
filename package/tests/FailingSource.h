#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "package/ByteSource.h"

namespace velmora::testing {

// Bytes in memory whose reads fail with EIO from failAt on, as a disk or a catalogue that
// cannot be read from there; a read across failAt gives the bytes before it.
class FailingSource final : public package::ByteSource {
 public:
  FailingSource(std::string bytes, std::uint64_t failAt)
      : bytes_(std::move(bytes)), failAt_(failAt) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    if (offset >= failAt_) {
      errno = EIO;
      return -1;
    }
    if (offset >= bytes_.size()) return 0;
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>({n, bytes_.size() - offset, failAt_ - offset}));
    bytes_.copy(into, count, offset);
    return static_cast<std::int64_t>(count);
  }

 private:
  std::string bytes_;
  std::uint64_t failAt_;
};

}  // namespace velmora::testing

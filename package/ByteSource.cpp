/*
 * Reads from an open file at a given offset, never past the declared size and without moving the
 * descriptor's own position.
 */
#include "package/ByteSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::package {

std::int64_t FdSource::ReadAt(std::uint64_t offset, char* into, std::size_t n) {
  // Must come first, or size_ - offset would wrap round below.
  if (offset >= size_) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  while (true) {
    const ssize_t got = ::pread(fd_, into, want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace velmora::package

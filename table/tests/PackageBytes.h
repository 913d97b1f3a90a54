#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "package/ByteSource.h"

namespace velmora::table {

inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// `bytes` with FileCount, at offset 40, set to `count`.
inline std::string WithCount(std::string bytes, std::int32_t count) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[40 + i] = static_cast<char>((static_cast<std::uint32_t>(count) >> (8 * i)) & 0xff);
  }
  return bytes;
}

// The whole source, read in pieces of an odd size, so that reads cross the parts' borders.
inline std::string ReadWhole(package::ByteSource& source, std::size_t piece = 1000) {
  std::string bytes(source.Size(), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t got =
        source.ReadAt(done, bytes.data() + done, std::min(piece, bytes.size() - done));
    EXPECT_GT(got, 0);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace velmora::table

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "package/ByteSource.h"
#include "package/Entries.h"
#include "package/tests/TestTree.h"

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

// A package of `count` entries whose data sizes cycle through `sizes` (-1: no data).
inline std::string PackageOfEntries(int count, const std::vector<std::int32_t>& sizes) {
  std::string package = testing::Header(count);
  for (int i = 0; i < count; ++i) {
    const std::int32_t size = sizes[static_cast<std::size_t>(i) % sizes.size()];
    package += testing::Counted("dir\\file" + std::to_string(i) + ".bin");
    package += size < 0 ? testing::Int32Bytes(size)
                        : testing::Counted(RandomBytes(static_cast<std::size_t>(size),
                                                       static_cast<unsigned>(i)));
  }
  return package;
}

// Every entry FindEntry finds is the one a walk of all the headers gives, and none past them.
inline void ExpectEntriesAsWalked(package::ByteSource& source) {
  const package::EntryHeaders walked = package::ReadEntryHeaders(source);
  for (const package::EntryHeader& entry : walked.entries) {
    SCOPED_TRACE(entry.index);
    const auto found = package::FindEntry(source, entry.index);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, entry.index);
    EXPECT_EQ(found->storedName, entry.storedName);
    EXPECT_EQ(found->dataSize, entry.dataSize);
    EXPECT_EQ(found->data.offset, entry.data.offset);
    EXPECT_EQ(found->data.size, entry.data.size);
    EXPECT_EQ(found->HasData(), entry.HasData());
  }
  EXPECT_FALSE(package::FindEntry(source, walked.entries.size()));
}

}  // namespace velmora::table

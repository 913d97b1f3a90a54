/*
 * Checks the unit and the rounding HumanSize picks, from zero to the largest 64-bit count.
 */
#include "platform/text/Sizes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(HumanSize, BytesBelowAKilobyteElseOneDecimalOfThePowerOf1024) {
  // The last count, 2^64 - 1, rounds to 2^64 as a double; divided by 2^40 that gives 2^24, or
  // 16777216.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 байт"},
      {1023, "1023 байт"},
      {1024, "1,0 КБ"},
      {1536, "1,5 КБ"},
      {5ULL << 20, "5,0 МБ"},
      {(2ULL << 30) + (1ULL << 29), "2,5 ГБ"},
      {3ULL << 40, "3,0 ТБ"},
      // Terabytes are the largest unit.
      {std::numeric_limits<std::uint64_t>::max(), "16777216,0 ТБ"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(velmora::text::HumanSize(bytes), text) << bytes;
}

}  // namespace

#include "package/Entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/tests/FailingSource.h"
#include "package/tests/TestTree.h"

namespace {

using velmora::package::ByteSource;
using velmora::testing::Counted;
using velmora::testing::FailingSource;
using velmora::testing::Header;
using velmora::testing::Int32Bytes;

// Counts the bytes read through it, so a test sees that data is skipped, not read.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(ByteSource& inner) : inner_(inner) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    const std::int64_t got = inner_.ReadAt(offset, into, n);
    if (got > 0) read += static_cast<std::uint64_t>(got);
    return got;
  }
  std::uint64_t read = 0;

 private:
  ByteSource& inner_;
};

std::string Big(char c) {
  return std::string(std::size_t{1} << 20, c);
}

TEST(Entries, AnEntryIsFoundByItsHeadersWithoutReadingTheDataBeforeIt) {
  const std::string package = Header(4) + Counted("a.bin") + Counted(Big('a')) +
                              Counted("dir\\b.bin") + Counted(Big('b')) + Counted("none") +
                              Int32Bytes(-1) + Counted("c.txt") + Counted("sea");
  FailingSource bytes(package, UINT64_MAX);
  CountingSource counted(bytes);

  const auto c = velmora::package::FindEntry(counted, 3);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->storedName, "c.txt");
  ASSERT_TRUE(c->HasData());
  EXPECT_EQ(package.substr(c->data.offset, c->data.size), "sea");
  EXPECT_LT(counted.read, 16 * 1024u);

  const auto none = velmora::package::FindEntry(counted, 2);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dataSize, -1);
  EXPECT_FALSE(none->HasData());
  EXPECT_FALSE(velmora::package::FindEntry(counted, 4));

  const auto all = velmora::package::ReadEntryHeaders(counted);
  EXPECT_EQ(all.end, velmora::package::PackageEnd::Whole);
  ASSERT_EQ(all.entries.size(), 4u);
  EXPECT_EQ(all.entries[1].storedName, "dir\\b.bin");
  EXPECT_EQ(all.entries[1].data.size, std::size_t{1} << 20);

  // Cut inside the second entry's data, or unreadable from there: the first is still known.
  for (const auto& [source, end] :
       std::vector<std::pair<FailingSource, velmora::package::PackageEnd>>{
           {FailingSource(package.substr(0, 2u << 20), UINT64_MAX),
            velmora::package::PackageEnd::Damaged},
           {FailingSource(package, (1u << 20) + 60), velmora::package::PackageEnd::ReadFailed}}) {
    FailingSource cut = source;
    const auto some = velmora::package::ReadEntryHeaders(cut);
    EXPECT_EQ(some.end, end);
    EXPECT_EQ(some.entries.size(), 1u);
    EXPECT_FALSE(velmora::package::FindEntry(cut, 1));
  }
}

TEST(Entries, NamesChooseLinesOfTheNameListAndTheUnmatchedAreKept) {
  const std::vector<std::string> list = {"a.txt", "sub\\b.txt", "File_2_a.txt"};
  const auto choice =
      velmora::package::ChooseEntries(list, {"sub/b.txt", "File_2_a.txt", "b.txt", "A.TXT"});
  EXPECT_EQ(choice.chosen, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(choice.unmatched, (std::vector<std::string>{"b.txt", "A.TXT"}));
}

}  // namespace

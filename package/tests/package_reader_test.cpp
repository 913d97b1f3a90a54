#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "package/PackageReader.h"
#include "package/ReadAhead.h"
#include "package/UniqueFd.h"
#include "package/tests/FailingSource.h"
#include "package/tests/TestTree.h"

namespace velmora::package {
namespace {

using testing::Counted;
using testing::Header;
using testing::Int32Bytes;

// nullopt stands for a null data pointer from the reader, which passes one for size 0 as well as
// for a negative size.
struct Entry {
  std::string name;
  std::optional<std::string> data;
  bool operator==(const Entry&) const = default;
};

struct Walk {
  std::vector<std::string> report;
  std::vector<Entry> entries;
  PackageEnd end = PackageEnd::Whole;
};

// Walks package, checking that every handed-on view lies inside it.
Walk WalkPackage(std::string_view package) {
  Walk walk;
  PackageCursor cursor(package);
  walk.end = ReadFilePackage(
      cursor, walk.report, [&](const std::string& name, const std::string_view* data) {
        if (data == nullptr) {
          walk.entries.push_back({name, std::nullopt});
          return;
        }
        EXPECT_GE(data->data(), package.data());
        EXPECT_LE(data->data() + data->size(), package.data() + package.size());
        walk.entries.push_back({name, std::string(*data)});
      });
  return walk;
}

// The same walk over the package written to a file.
Walk WalkPackageFile(std::string_view package) {
  const testing::TempDir dir;
  testing::WriteFile(dir / "p.pkg", package);
  const int fd = ::open((dir / "p.pkg").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  Walk walk;
  FdSource source(fd, package.size());
  PackageFileCursor cursor(source);
  ReadFilePackage(cursor, walk.report, [&](const std::string& name, const FileSpan* data) {
    if (data == nullptr) {
      walk.entries.push_back({name, std::nullopt});
      return;
    }
    std::string bytes(data->size, '\0');
    // A span gives a position and a size instead of bytes. pread leaves the descriptor's own
    // position alone, so fetching data here cannot disturb the walk that is still under way.
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(data->offset)),
              static_cast<ssize_t>(bytes.size()));
    walk.entries.push_back({name, bytes});
  });
  ::close(fd);
  return walk;
}

void ExpectSameWalks(const Walk& memory, const Walk& file, std::size_t length) {
  EXPECT_EQ(memory.report, file.report) << "length " << length;
  EXPECT_EQ(memory.entries, file.entries) << "length " << length;
}

const std::vector<std::string> kHeaderLines(std::int32_t count) {
  return {"Метод: [package files from the dorvan]", "Версия метода: [001]",
          "Количество файлов в пакете: [" + std::to_string(count) + "]", "Файлы в пакете: "};
}

std::vector<std::string> Lines(std::vector<std::string> head,
                               const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(ReadFilePackage, HeaderAloneGivesFourLinesAndNoEntry) {
  const Walk walk = WalkPackage(Header(0));
  EXPECT_EQ(walk.report, kHeaderLines(0));
  EXPECT_TRUE(walk.entries.empty());
}

TEST(ReadFilePackage, AnyMethodAndVersionAreWalkedAlike) {
  const Walk empty =
      WalkPackage(Counted("") + Counted("") + Int32Bytes(1) + Counted("a") + Counted("x"));
  EXPECT_EQ(empty.report, (std::vector<std::string>{"Метод: []", "Версия метода: []",
                                                    "Количество файлов в пакете: [1]",
                                                    "Файлы в пакете: ", "1: [a]"}));
  EXPECT_EQ(empty.entries, (std::vector<Entry>{{"a", "x"}}));

  // A negative length reads as empty text and consumes nothing more.
  const Walk negative =
      WalkPackage(Int32Bytes(-5) + Counted(std::string("v\0z", 3)) + Int32Bytes(0));
  EXPECT_EQ(negative.report[0], "Метод: []");
  // The length field, not a terminator, sets the end of a text, so the zero byte stays in the
  // report line.
  EXPECT_EQ(negative.report[1], std::string("Версия метода: [v") + '\0' + "z]");
}

TEST(ReadFilePackage, EntriesWithAndWithoutData) {
  // Sizes 0, -1 and -2 are followed by no data, and the name length -9 reads as an empty name that
  // still takes number 5. The count ends the walk after six entries, so the trailing bytes give no
  // damage line.
  const std::string package = Header(6) + Counted("нули.txt") + Int32Bytes(0) + Counted("gone") +
                              Int32Bytes(-1) + Counted("same") + Counted("first") +
                              Counted("same") + Counted("second") + Int32Bytes(-9) +
                              Int32Bytes(-2) + Counted("dir\\отчёт.txt") +
                              Counted(std::string("\x01\x00\xFF", 3)) + "trailing bytes";
  const Walk walk = WalkPackage(package);
  EXPECT_EQ(walk.report, Lines(kHeaderLines(6), {"1: [нули.txt]", "2: [gone]", "3: [same]",
                                                 "4: [same]", "5: []", "6: [dir\\отчёт.txt]"}));
  EXPECT_EQ(walk.entries, (std::vector<Entry>{{"нули.txt", std::nullopt},
                                              {"gone", std::nullopt},
                                              {"same", "first"},
                                              {"same", "second"},
                                              {"", std::nullopt},
                                              {"dir\\отчёт.txt", std::string("\x01\x00\xFF", 3)}}));
}

TEST(ReadFilePackage, CountZeroOrNegativeReadsNoEntry) {
  // The smallest value is written as a difference because 2147483648 does not fit int, and the
  // list needs elements of one type.
  for (const std::int32_t count : {0, -1, -2147483647 - 1}) {
    const Walk walk = WalkPackage(Header(count) + Counted("a") + Counted("x"));
    EXPECT_EQ(walk.report, kHeaderLines(count));
    EXPECT_TRUE(walk.entries.empty());
  }
}

TEST(ReadFilePackage, DamagedPackagesStopWithOneLine) {
  const std::string entry = Counted("a") + Counted("xyz");
  struct Case {
    std::string package;
    std::vector<std::string> report;
    std::size_t entries;
  };
  // A name is listed as soon as it is read, before its data. So "one" with 5 bytes promised and 2
  // present appears in the report, yet no entry is handed on and the line places the damage in the
  // first file. Later damage is placed after the last complete entry. A count of 2147483647 is not
  // refused at the start: the walk goes on until the bytes run out.
  const std::vector<Case> cases = {
      {"", {"Пакет повреждён в заголовке: файлы не прочитаны"}, 0},
      {Counted("package") + Int32Bytes(3) + "00",
       {"Метод: [package]", "Пакет повреждён в заголовке: файлы не прочитаны"},
       0},
      {Counted("m") + Counted("v") + "\x01",
       {"Метод: [m]", "Версия метода: [v]", "Пакет повреждён в заголовке: файлы не прочитаны"},
       0},
      {Header(1) + Int32Bytes(100) + "abc",
       Lines(kHeaderLines(1), {"Пакет повреждён до первого файла: файлы не прочитаны"}), 0},
      // The first entry is listed, so the line must not say the package broke before it.
      {Header(2) + Counted("one") + Int32Bytes(5) + "ab",
       Lines(kHeaderLines(2), {"1: [one]", "Пакет повреждён в первом файле: файлы не прочитаны"}),
       0},
      {Header(1) + Counted("one") + "\x05",
       Lines(kHeaderLines(1), {"1: [one]", "Пакет повреждён в первом файле: файлы не прочитаны"}),
       0},
      {Header(2) + entry + Counted("b") + Int32Bytes(4) + "xyz",
       Lines(kHeaderLines(2),
             {"1: [a]", "2: [b]", "Пакет повреждён после файла 1: остальные файлы не прочитаны"}),
       1},
      {Header(INT32_MAX) + entry + entry,
       Lines(kHeaderLines(INT32_MAX),
             {"1: [a]", "2: [a]", "Пакет повреждён после файла 2: остальные файлы не прочитаны"}),
       2},
      {Header(3) + entry + Counted("b") + Int32Bytes(INT32_MAX),
       Lines(kHeaderLines(3),
             {"1: [a]", "2: [b]", "Пакет повреждён после файла 1: остальные файлы не прочитаны"}),
       1},
  };
  for (const Case& c : cases) {
    const Walk walk = WalkPackage(c.package);
    ExpectSameWalks(walk, WalkPackageFile(c.package), c.package.size());
    EXPECT_EQ(walk.report, c.report);
    EXPECT_EQ(walk.entries.size(), c.entries);
  }
}

const std::string& SamplePackage() {
  // Entries with data, with size 0 and with size -1 are mixed, 120 bytes in total. The last one
  // ends in data, so every shorter length breaks something.
  static const std::string package = Header(4) + Counted("dir\\один.txt") + Counted("first") +
                                     Counted("empty") + Int32Bytes(0) + Counted("gone") +
                                     Int32Bytes(-1) + Counted("last") + Counted("0123456789");
  return package;
}

TEST(ReadFilePackage, CutAtEveryLengthWalksCleanly) {
  const std::string& full = SamplePackage();
  const Walk whole = WalkPackage(full);
  ASSERT_EQ(whole.entries.size(), 4u);
  for (std::size_t length = 0; length < full.size(); ++length) {
    // A copy of exactly that length, so that a read past its end is a sanitizer finding.
    const std::string cut = full.substr(0, length);
    const Walk walk = WalkPackage(cut);
    ExpectSameWalks(walk, WalkPackageFile(cut), length);
    ASSERT_FALSE(walk.report.empty());
    // The header promises four entries, so even a cut exactly between two of them must end in a
    // damage line.
    EXPECT_NE(walk.report.back().find("Пакет повреждён"), std::string::npos) << length;
    const bool listedAny = walk.report.size() > 5;  // four header lines, the damage line
    EXPECT_FALSE(listedAny && walk.report.back().find("до первого файла") != std::string::npos)
        << "cut at " << length;
    ASSERT_LE(walk.entries.size(), whole.entries.size());
    for (std::size_t i = 0; i < walk.entries.size(); ++i) {
      // What is handed on is a prefix of the full walk. Cut at 119, the last file has 9 of its 10
      // digits, so three entries arrive and the shortened fourth does not.
      EXPECT_EQ(walk.entries[i], whole.entries[i]) << "cut at " << length;
    }
  }
}

TEST(ReadFilePackage, FlippedBytesWalkCleanly) {
  const std::string& full = SamplePackage();
  for (std::size_t position = 0; position < full.size(); ++position) {
    // These values strain the length fields most in their top byte: there 0x7F turns a length of 5
    // into 2130706437, and 0x80 or more makes it negative.
    for (const unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
      std::string changed = full;
      changed[position] = static_cast<char>(value);
      const Walk walk = WalkPackage(changed);
      ASSERT_FALSE(walk.report.empty());
      std::size_t damaged = 0;
      for (const std::string& line : walk.report) {
        damaged += line.starts_with("Пакет повреждён") ? 1 : 0;
      }
      // A changed letter in a name or a changed data byte leaves the lengths intact, so a walk
      // without a damage line is right too. If there is one, it has to be the last line.
      EXPECT_LE(damaged, 1u);
      if (damaged == 1) {
        EXPECT_TRUE(walk.report.back().starts_with("Пакет повреждён"));
      }
    }
  }
}

// The walk of the package `full` through source, which may hold less of it or fail to read it;
// the data handed on is taken from full, so that the span is checked and never read.
struct SourceWalk {
  Walk walk;
  std::uint64_t lastDataEnd = 0;  // where the last entry handed on ends its data; 0 without data
};

SourceWalk WalkSource(ByteSource& source, const std::string& full) {
  SourceWalk result;
  PackageFileCursor cursor(source);
  result.walk.end = ReadFilePackage(
      cursor, result.walk.report, [&](const std::string& name, const FileSpan* data) {
        result.lastDataEnd = data == nullptr ? 0 : data->offset + data->size;
        if (data == nullptr) {
          result.walk.entries.push_back({name, std::nullopt});
          return;
        }
        EXPECT_LE(data->offset + data->size, full.size());
        result.walk.entries.push_back({name, full.substr(data->offset, data->size)});
      });
  return result;
}

constexpr char kUnreadLine[] =
    "Пакет не прочитан до конца: ошибка ввода-вывода; файлы после этого места не прочитаны";

// A package that cannot be read from some point on is not called damaged. The walk gets exactly
// as far as over the package cut there, except that it may hand on one more entry, whose data it
// only locates. A source that fails, the same through a read ahead, and a file that has shrunk
// since it was measured are walked alike.
TEST(ReadFilePackage, AFailedReadIsToldFromADamagedPackage) {
  const std::string& full = SamplePackage();
  ASSERT_EQ(WalkPackage(full).end, PackageEnd::Whole);
  const Walk whole = WalkPackage(full);
  const testing::TempDir dir;
  for (std::size_t failAt = 0; failAt < full.size(); ++failAt) {
    SCOPED_TRACE("fails at " + std::to_string(failAt));
    const std::string cut = full.substr(0, failAt);
    const Walk damaged = WalkPackage(cut);
    ASSERT_EQ(damaged.end, PackageEnd::Damaged);

    testing::FailingSource failing(full, failAt);
    const SourceWalk read = WalkSource(failing, full);
    testing::FailingSource inner(full, failAt);
    ReadAheadSource ahead(inner, 16, 2);
    testing::WriteFile(dir / "shrunk.pkg", cut);
    const UniqueFd fd(::open((dir / "shrunk.pkg").c_str(), O_RDONLY));
    FdSource shrunk(fd.Get(), full.size());
    for (ByteSource* other :
         {static_cast<ByteSource*>(&ahead), static_cast<ByteSource*>(&shrunk)}) {
      const Walk walk = WalkSource(*other, full).walk;
      ExpectSameWalks(read.walk, walk, failAt);
      EXPECT_EQ(walk.end, read.walk.end);
    }

    const std::vector<Entry>& entries = read.walk.entries;
    ASSERT_LE(entries.size(), damaged.entries.size() + 1);
    ASSERT_GE(entries.size(), damaged.entries.size());
    EXPECT_TRUE(std::equal(entries.begin(), entries.end(), whole.entries.begin()));
    if (entries.size() > damaged.entries.size()) {
      EXPECT_GT(read.lastDataEnd, failAt);
    }
    if (read.walk.end == PackageEnd::Whole) {
      // Only the data of the last entry lies past the failure, and no field.
      EXPECT_EQ(read.walk.report, whole.report);
      EXPECT_EQ(entries.size(), whole.entries.size());
      continue;
    }
    EXPECT_EQ(read.walk.end, PackageEnd::ReadFailed);
    ASSERT_FALSE(read.walk.report.empty());
    EXPECT_EQ(read.walk.report.back(), kUnreadLine);
    EXPECT_EQ(std::vector(read.walk.report.begin(), read.walk.report.end() - 1),
              std::vector(damaged.report.begin(), damaged.report.end() - 1));
  }
}

TEST(PackageFields, ReadersStopAtTheEnd) {
  const std::string bytes = Int32Bytes(-2) + Counted("ab") + "\x05";
  PackageCursor cursor(bytes);
  EXPECT_EQ(ReadInt32(cursor), -2);
  EXPECT_EQ(ReadCountedString(cursor), "ab");
  EXPECT_EQ(ReadInt32(cursor), std::nullopt);
  // The failed read needed four bytes and found one. It left that byte in place, and so does
  // Take(2), which is why Take(1) still gets it.
  EXPECT_EQ(cursor.Remaining(), 1u);
  EXPECT_EQ(cursor.Take(2), std::nullopt);
  EXPECT_EQ(cursor.Take(1), "\x05");

  // Size 0 yields a value without data, whereas size 2 with one byte behind it yields nullopt, so
  // an entry without data and a damaged one stay apart.
  const std::string contents = Int32Bytes(0) + Int32Bytes(3) + "abc" + Int32Bytes(2) + "a";
  PackageCursor contentsCursor(contents);
  const auto empty = ReadFileContents(contentsCursor);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->HasData());
  EXPECT_EQ(ReadFileContents(contentsCursor)->FileData, "abc");
  EXPECT_EQ(ReadFileContents(contentsCursor), std::nullopt);
}

}  // namespace
}  // namespace velmora::package

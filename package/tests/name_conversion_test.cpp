#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "package/FilePackage.h"
#include "package/NameConversion.h"
#include "package/PackageReader.h"
#include "package/UniqueFd.h"
#include "package/tests/FailingSource.h"
#include "package/tests/TestTree.h"

namespace velmora::package {
namespace {

using testing::Counted;
using testing::Header;
using testing::Int32Bytes;

// No data and empty data differ in the package: nullopt is written as size -1, an empty string as
// size 0.
struct Entry {
  std::string name;
  std::optional<std::string> data;  // nothing: DataSize -1
};

std::string Package(const std::vector<Entry>& entries) {
  std::string package = Header(static_cast<std::int32_t>(entries.size()));
  for (const Entry& entry : entries) {
    package += Counted(entry.name);
    package += entry.data ? Counted(*entry.data) : Int32Bytes(kUnreadableDataSize);
  }
  return package;
}

struct Converted {
  ConvertedPackage result;
  std::string bytes;
};

Converted Convert(const std::string& package, const std::string& codePage = "CP1251") {
  const testing::TempDir dir;
  testing::WriteFile(dir / "in.pkg", package);
  const UniqueFd in(::open((dir / "in.pkg").c_str(), O_RDONLY));
  const UniqueFd out(::open((dir / "out.pkg").c_str(), O_WRONLY | O_CREAT, 0600));
  const NameConverter converter(codePage);
  Converted converted{ConvertPackageNames(in.Get(), package.size(), out.Get(), converter), {}};
  converted.bytes = testing::ReadFile(dir / "out.pkg");
  return converted;
}

TEST(NameConversionTest, NamesBecomeUtf8AndDataStaysByteForByte) {
  // Data that is no text at all, a zero byte among it, must come through untouched.
  const std::string binary("\xcf\x00\xff\x98\r\n", 6);
  const std::string package = Package({{"\xcf\xf0\xe8\xec\xe5\xf0.txt", binary},  // Пример.txt
                                       {"dir\\\xc4\xe0\xed\xed\xfb\\a.bin", std::string()},
                                       {"gone.txt", std::nullopt},
                                       {"plain.txt", "abc"}});
  const Converted converted = Convert(package);
  // Six letters of the first name and five of the second grow from one byte to two, so their
  // length fields change as well and the output is 11 bytes longer than the input.
  const std::string expected = Package({{"Пример.txt", binary},
                                        {"dir\\Данны\\a.bin", std::string()},
                                        {"gone.txt", std::nullopt},
                                        {"plain.txt", "abc"}});
  EXPECT_EQ(converted.bytes, expected);
  EXPECT_EQ(converted.result.size, expected.size());
  EXPECT_TRUE(converted.result.unconverted.empty());
  EXPECT_FALSE(converted.result.damage);
}

TEST(NameConversionTest, CodePageIsChosen) {
  // "Да" in KOI8-R.
  const Converted converted = Convert(Package({{"\xe4\xc1", "x"}}), "KOI8-R");
  EXPECT_EQ(converted.bytes, Package({{"Да", "x"}}));
}

TEST(NameConversionTest, NameWithoutCharactersIsKeptAndReported) {
  // 0x98 has no character in Windows-1251.
  const std::string odd = "a\x98.txt";
  const Converted converted = Convert(Package({{odd, "1"}, {"\xc0.txt", "2"}}));
  // The name that cannot be converted keeps its raw bytes, and the conversion goes on with the
  // next one.
  EXPECT_EQ(converted.bytes, Package({{odd, "1"}, {"А.txt", "2"}}));
  EXPECT_EQ(converted.result.unconverted, std::vector<std::string>{odd});
}

TEST(NameConversionTest, EmptyPackageIsItsHeader) {
  const Converted converted = Convert(Header(0));
  EXPECT_EQ(converted.bytes, Header(0));
  EXPECT_EQ(converted.result.size, kPackageHeaderSize);
}

TEST(NameConversionTest, DamagedPackageWritesNothingAndSaysWhere) {
  const std::string whole = Package({{"a.txt", "abc"}, {"b.txt", "defg"}});
  struct Case {
    std::string package;
    std::string damage;
  };
  // The whole package has 77 bytes. Cut to 20 it ends inside the 44-byte header, cut to 47 inside
  // the length of the first name, and cut to 76 one byte short of the second file's data, when
  // file 1 is complete.
  const std::vector<Case> cases = {
      {whole.substr(0, 20), "пакет обрывается в заголовке"},
      {whole.substr(0, kPackageHeaderSize + 3), "пакет обрывается до первого файла"},
      {whole.substr(0, whole.size() - 1), "пакет обрывается после файла 1"},
      {whole + "zz", "после последнего файла пакета лишние байты: 2"},
      {std::string(), "пакет обрывается в заголовке"},
  };
  for (const Case& c : cases) {
    const Converted converted = Convert(c.package);
    EXPECT_EQ(converted.result.damage.value_or(""), c.damage) << c.damage;
    // Nothing is written even when the first file is complete, so the input has to be checked to
    // its end before output begins.
    EXPECT_TRUE(converted.bytes.empty()) << c.damage;
  }
}

// A package that cannot be read is neither converted nor taken for a damaged one, which the
// import would keep as it is: wherever the read fails, the conversion fails with its cause.
TEST(NameConversionTest, PackageThatCannotBeReadFailsTheConversion) {
  const std::string package = Package({{"\xc0.txt", "abc"}, {"b.txt", "defg"}});
  const testing::TempDir dir;
  const NameConverter converter("CP1251");
  // In the header, the first name, the first data (met by the next field), the second name,
  // and the last data, which only the copy reads.
  for (const std::size_t failAt : {std::size_t{30}, kPackageHeaderSize + 6, kPackageHeaderSize + 14,
                                   package.size() - 10, package.size() - 1}) {
    testing::FailingSource source(package, failAt);
    const UniqueFd out(::open((dir / "out.pkg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    try {
      ConvertPackageNames(source, out.Get(), converter);
      ADD_FAILURE() << "no error for a read failing at " << failAt;
    } catch (const PackageWriteError& error) {
      EXPECT_EQ(error.Error(), EIO) << failAt;
    }
  }
}

TEST(NameConversionTest, UnknownCodePageIsRefused) {
  EXPECT_THROW(NameConverter("NO-SUCH-CODE-PAGE"), PackageError);
}

}  // namespace
}  // namespace velmora::package

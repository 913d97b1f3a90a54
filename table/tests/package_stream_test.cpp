/*
 * Checks that stretches of a package stored in parts can be written to a file descriptor by
 * several connections reading one state of the catalogue. The fixture stores a package through a
 * separate writer connection, then each test opens its readers, streams byte ranges into a
 * temporary file and compares them with the original bytes. When the readers are opened matters,
 * since that fixes which package they see.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "package/ByteSource.h"
#include "package/FileIo.h"
#include "package/tests/StringSource.h"
#include "platform/engine/Connection.h"
#include "platform/engine/Transaction.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/PackageStore.h"
#include "table/PackageStream.h"
#include "table/tests/PackageBytes.h"

namespace velmora::table {
namespace {

// The catalogue's limit for one value, lowered so that small packages need parts.
constexpr int kValueLimit = 4096;

class PackageStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file.Exec("INSERT INTO [table](id, nameitem) VALUES(7, 'Пакет')");
    Store(package);
  }

  // The limit has to be set before storing, as it is what pushes a large package into parts.
  void Store(const std::string& bytes) {
    db::Connection writer(file.Path());
    writer.LimitValueLength(kValueLimit);
    db::Transaction transaction(writer);
    testing::StringSource source(bytes);
    StorePackage(writer, 7, source);
    transaction.Commit();
  }

  // What the stream wrote into a file, and how it ended.
  std::pair<StreamOutcome, std::string> Streamed(const ParallelReaders& readers,
                                                 std::uint64_t offset, std::uint64_t size) {
    std::FILE* out = std::tmpfile();
    const StreamOutcome outcome = StreamStoredBytes(readers, 7, offset, size, ::fileno(out));
    // The bytes bypass the FILE's buffer, so ftell reports the descriptor's offset, which is the
    // number of bytes written.
    std::string bytes(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    return {outcome, bytes};
  }

  testing::CatalogueFile file;
  // A part is smaller than the limit of 4096, so 50000 bytes take at least 13 parts.
  const std::string package = RandomBytes(50000, 3);
  db::Connection connection{file.Path()};
};

TEST_F(PackageStreamTest, AnyStretchOfThePartsIsWrittenInOrderAsTheCatalogueWasAtTheStart) {
  const ParallelReaders readers(connection, 3);
  ASSERT_EQ(readers.Others().size(), 3u);
  // A package stored anew meanwhile, under the same rows, is not seen.
  Store(RandomBytes(package.size(), 4));
  // The part size is asked under the same limit that Store wrote with.
  db::Connection limited(file.Path());
  limited.LimitValueLength(kValueLimit);
  const auto part = static_cast<std::uint64_t>(PackagePartSize(limited));
  struct Case {
    std::uint64_t offset;
    std::uint64_t size;
  };
  // The third case takes the last 200 bytes of the first part, four whole parts and all but 193
  // bytes of the sixth.
  for (const Case& c : {Case{0, package.size()}, Case{10, 20}, Case{part - 200, part * 5 + 7},
                        Case{package.size() - 1, 1}, Case{part * 2, part}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    const auto [outcome, bytes] = Streamed(readers, c.offset, c.size);
    EXPECT_EQ(outcome.result, StreamResult::Written);
    EXPECT_EQ(bytes, package.substr(c.offset, c.size));
  }
  // One byte past the end refuses the whole stretch.
  EXPECT_EQ(Streamed(readers, 0, package.size() + 1).first.result, StreamResult::NotInParts);
  const StreamOutcome closed = StreamStoredBytes(readers, 7, 0, package.size(), -1);
  EXPECT_EQ(closed.result, StreamResult::WriteFailed);
  EXPECT_EQ(closed.error, EBADF);
}

TEST_F(PackageStreamTest, AWriterAtWorkOrAPackageInItsValueLeavesTheReadingToOneConnection) {
  {
    // The package is still in parts here, so the open transaction alone causes the refusal. The
    // block ends it before Store begins its own.
    db::Connection writer(file.Path());
    const db::Transaction held(writer);
    const ParallelReaders readers(connection, 3);
    EXPECT_TRUE(readers.Others().empty());
    EXPECT_EQ(Streamed(readers, 0, 10).first.result, StreamResult::NotInParts);
  }
  Store("small");
  const ParallelReaders readers(connection, 3);
  EXPECT_EQ(Streamed(readers, 0, 5).first.result, StreamResult::NotInParts);
}

}  // namespace
}  // namespace velmora::table

/*
 * Checks that the write-ahead log of an SQLite catalogue shrinks after a 12 MiB package is stored,
 * while the writing connection stays open. The fixture writes through that one connection; rows
 * are seeded and inspected through separate short-lived ones. One test expects an empty log at
 * once, the other holds a read snapshot that keeps the log large until a later write can cut it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "platform/engine/Command.h"
#include "platform/engine/Connection.h"
#include "platform/engine/Query.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/ArticleTable.h"

namespace velmora::db {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargePackage = std::size_t{12} << 20;
constexpr std::uintmax_t kLogLimit = std::uintmax_t{4} << 20;

class WriteAheadLogTest : public ::testing::Test {
 protected:
  // Edits the row the query stands on after Open, so a test has to insert one first.
  void StoreLargePackage() {
    Query query(connection);
    query.SetSQL(table::LiveListStatement());
    query.Open();
    query.Edit();
    query.OpenBlobWrite(query.FieldByName("file")).Write(std::string(kLargePackage, 'p'));
    query.Post();
  }
  // A missing log counts as empty: the error code overload reports it without throwing.
  std::uintmax_t LogSize() const {
    std::error_code missing;
    const std::uintmax_t size = fs::file_size(file.Path().string() + "-wal", missing);
    return missing ? 0 : size;
  }

  testing::CatalogueFile file;
  Connection connection{file.Path()};
};

TEST_F(WriteAheadLogTest, IsCutBackAfterALargeStore) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A')");
  StoreLargePackage();
  // While the program still has the catalogue open.
  EXPECT_EQ(LogSize(), 0u);
  EXPECT_EQ(file.Scalar("SELECT length(file) FROM [table]").toLongLong(),
            static_cast<qint64>(kLargePackage));
}

TEST_F(WriteAheadLogTest, KeptForAReaderAndCutAtTheNextWrite) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A')");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.Path().c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // In SQLite a plain BEGIN takes no snapshot; the SELECT does, and the transaction holds it until
  // COMMIT.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM [table];", nullptr, nullptr, nullptr),
            SQLITE_OK);
  StoreLargePackage();
  EXPECT_GT(LogSize(), kLargePackage);  // the reader's snapshot still needs it

  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(reader);
  Command command(connection);
  command.SetCommandText(table::AddStatement());
  command.Execute();
  EXPECT_LE(LogSize(), kLogLimit);
  EXPECT_EQ(file.Count(), 2);
}

}  // namespace
}  // namespace velmora::db

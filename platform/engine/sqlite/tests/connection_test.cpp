/*
 * Drives a Connection, with Query and Command on top of it, against good, missing, foreign and
 * incomplete files, and checks both the error text and what is left on disk. Failures arrive as
 * EngineError, which MessageOf turns into text to search. What a refusal must leave alone is
 * compared byte by byte through ReadAll, or counted through the CatalogueFile helper. Each test
 * works on a path of its own.
 */
#include "platform/engine/Connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/engine/Command.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Query.h"
#include "platform/engine/sqlite/SqliteBackend.h"
#include "platform/engine/tests/CatalogueFile.h"

namespace velmora::db {
namespace {

// Gives a text even when nothing is thrown, so that a search for the expected words fails and
// prints "(no error)". An exception of another type passes through.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EngineError& error) {
    return error.what();
  }
  return "(no error)";
}

// Binary mode keeps line ends as stored. A file that can't be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ConnectionTest, MissingFileIsNamedAndNeverCreated) {
  const QTemporaryDir dir;
  const auto path = std::filesystem::path(dir.path().toStdString()) / "items.mdb";
  Connection connection(path);
  Query query(connection);
  query.SetSQL("select id from [table]");
  const std::string message = MessageOf([&] { query.Open(); });
  EXPECT_NE(message.find("items.mdb"), std::string::npos) << message;
  EXPECT_NE(message.find("такого файла нет"), std::string::npos) << message;
  EXPECT_FALSE(connection.Connected());
  EXPECT_FALSE(std::filesystem::exists(path));
  // A write is tried as well as a read, since SQLite's default open mode creates a missing file.
  Command command(connection);
  command.SetCommandText("INSERT INTO [table]([nameitem]) VALUES('x')");
  EXPECT_THROW(command.Execute(), EngineError);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ConnectionTest, RelativeNameIsLookedUpInTheWorkingDirectoryAtOpen) {
  const testing::CatalogueFile file;
  const QString previous = QDir::currentPath();
  // Made before the directory changes, so a name resolved at construction would miss the file.
  Connection connection("items.mdb");
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(file.Dir().string())));
  EXPECT_NO_THROW(connection.Open());
  // The working directory belongs to the whole process and must be put back for later tests.
  QDir::setCurrent(previous);
  EXPECT_TRUE(connection.Connected());
}

TEST(ConnectionTest, ForeignFileIsRefusedAndLeftUntouched) {
  const QTemporaryDir dir;
  const auto path = std::filesystem::path(dir.path().toStdString()) / "items.mdb";
  // More than covers the 100-byte header of a SQLite database, so the refusal is for the content
  // and not for the length.
  const std::string content(5000, 'J');
  std::ofstream(path, std::ios::binary) << content;
  Connection connection(path);
  const std::string message = MessageOf([&] { connection.Open(); });
  EXPECT_NE(message.find("items.mdb"), std::string::npos) << message;
  EXPECT_NE(message.find("не является каталогом"), std::string::npos) << message;
  EXPECT_EQ(ReadAll(path), content);
}

TEST(ConnectionTest, DatabaseWithoutTheTableNamesFileAndTableAndStaysUnchanged) {
  const QTemporaryDir dir;
  const auto path = std::filesystem::path(dir.path().toStdString()) / "items.mdb";
  {
    sqlite3* raw = nullptr;
    sqlite3_open(path.string().c_str(), &raw);
    // A sound database that merely lacks [table], so opening the file works and preparing the
    // query fails.
    sqlite3_exec(raw, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  const std::string before = ReadAll(path);
  Connection connection(path);
  Query query(connection);
  query.SetSQL(
      "select id as [id],nameitem as [Название статьи], item,file,spisfiles,dele from [table] "
      "where (dele=true)");
  const std::string message = MessageOf([&] { query.Open(); });
  EXPECT_NE(message.find("items.mdb: no such table: table"), std::string::npos) << message;
  EXPECT_EQ(ReadAll(path), before);
  // A "-wal" file would mean that a failed read had already switched the journal.
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

TEST(ConnectionTest, CommandsRunOneStatementAndReportRefusals) {
  const testing::CatalogueFile file;
  Connection connection(file.Path());
  Command command(connection);
  // Each statement is paired with a part of its message. The first pair holds a valid INSERT, and
  // the count of 0 after the loop shows that it did not run either.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"INSERT INTO [table]([nameitem]) VALUES('a'); DELETE FROM [table]", "one statement"},
      {"update [table] set nosuch=1", "no such column: nosuch"},
      {"update [missing] set x=1", "no such table: missing"},
      {"insert into [table](nameitem) values(#1/1/2000#)", "date literals"},
      {"select nameitem & 'x' from [table]", "&"},
  };
  for (const auto& [statement, expected] : refused) {
    command.SetCommandText(QString::fromStdString(statement));
    const std::string message = MessageOf([&] { command.Execute(); });
    EXPECT_NE(message.find(expected), std::string::npos) << message;
  }
  EXPECT_EQ(file.Count(), 0);
  // A trailing semicolon or comment is still one statement; a result set is dropped unread.
  command.SetCommandText("INSERT INTO [table]([nameitem]) VALUES('a'); -- done");
  command.Execute();
  command.SetCommandText("select * from [table]");
  command.Execute();
  EXPECT_EQ(file.Count(), 1);
}

TEST(ConnectionTest, OpensWithoutSqlitesMutex) {
  const testing::CatalogueFile file;
  SqliteBackend backend(file.Path());
  // SQLite returns a null mutex for a connection opened outside serialized mode. Such a connection
  // must not be used by two threads at once.
  EXPECT_EQ(sqlite3_db_mutex(backend.Handle()), nullptr);
}

TEST(ConnectionTest, ReadingNeverSwitchesTheJournalWritingDoes) {
  const testing::CatalogueFile file;
  file.Exec("PRAGMA journal_mode=DELETE");
  Connection connection(file.Path());
  Query query(connection);
  query.SetSQL("select id from [table]");
  query.Open();
  EXPECT_EQ(file.Scalar("PRAGMA journal_mode").toString(), "delete");
  Command command(connection);
  command.SetCommandText("INSERT INTO [table]([nameitem]) VALUES('a')");
  command.Execute();
  EXPECT_EQ(file.Scalar("PRAGMA journal_mode").toString(), "wal");
}

}  // namespace
}  // namespace velmora::db

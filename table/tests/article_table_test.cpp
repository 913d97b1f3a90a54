/*
 * Tests of the statements behind the article lists, first as exact texts and then run against a
 * catalogue file. Deleting and restoring only flip `dele`, so the fixture keeps two queries on one
 * connection, one for each value of it, and a command that makes the changes between their
 * readings. The last tests cover creating a catalogue: its columns, its refusal to replace a file,
 * and a failure that leaves nothing on disk.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/engine/Command.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Query.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/ArticleTable.h"

namespace velmora::table {
namespace {

using db::Command;
using db::Connection;
using db::Query;

TEST(ArticleTableTest, StatementTextsAreTheCataloguesOwn) {
  EXPECT_EQ(LiveListStatement(),
            "select id as [id],nameitem as [Название статьи], item,file,spisfiles,dele from "
            "[table] where (dele=true)");
  EXPECT_EQ(RecycleBinStatement(),
            "select id as [id],nameitem as [Название статьи], item,file,spisfiles,dele from "
            "[table] where (dele=false)");
  EXPECT_EQ(AddStatement(), "INSERT INTO [table]([nameitem]) VALUES('Новая статья')");
  EXPECT_EQ(DeleteStatement("17"), "update [table] set [table].dele=false where [id]=17");
  EXPECT_EQ(RestoreStatement("3"), "update [table] set [table].dele=true where [id]=3");
  EXPECT_STREQ(kDatabaseFile, "items.mdb");
  // The id goes into the statement unquoted, so whatever is not plain digits must throw: an empty
  // id, appended SQL, a hexadecimal number, even a leading blank.
  for (const QString& id : {QString(), QStringLiteral("1 or 1=1"), QStringLiteral("7;"),
                            QStringLiteral("0x10"), QStringLiteral(" 7")}) {
    EXPECT_THROW(DeleteStatement(id), db::EngineError) << id.toStdString();
    EXPECT_THROW(RestoreStatement(id), db::EngineError) << id.toStdString();
  }
}

class ArticleTableOnFileTest : public ::testing::Test {
 protected:
  void Run(const QString& statement) {
    command.SetCommandText(statement);
    command.Execute();
  }
  // Ids of a list, opened afresh.
  std::set<qint64> Ids(Query& list) {
    // An open list holds the rows of its last opening, so it is closed and opened again to see
    // what the command has changed since.
    list.Close();
    list.Open();
    std::set<qint64> ids;
    for (int row = 0; row < list.RecordCount(); ++row) {
      ids.insert(list.CellValue(row, 0).toLongLong());
    }
    return ids;
  }

  // The order of these members matters: the file must exist before the connection opens it, and
  // the command and queries need the connection. Destruction runs backwards, so they go before the
  // connection, and the connection before the file.
  testing::CatalogueFile file;
  Connection connection{file.Path()};
  Command command{connection};
  Query live{connection};
  Query bin{connection};

  // Sets the texts only; each test opens the lists itself, once its articles are in place.
  void SetUp() override {
    live.SetSQL(LiveListStatement());
    bin.SetSQL(RecycleBinStatement());
  }
};

TEST_F(ArticleTableOnFileTest, BothListsOpenEmptyOnAnEmptyTable) {
  EXPECT_TRUE(Ids(live).empty());
  EXPECT_TRUE(Ids(bin).empty());
  EXPECT_TRUE(live.Active());
  // Columns are known even without rows: id, title, item, file, spisfiles and dele.
  EXPECT_EQ(live.FieldCount(), 6);
  EXPECT_EQ(bin.FieldName(1), "Название статьи");
}

TEST_F(ArticleTableOnFileTest, AddedArticleIsLiveTitledAndOtherwiseEmpty) {
  Run(AddStatement());
  live.Open();
  ASSERT_EQ(live.RecordCount(), 1);
  EXPECT_EQ(live.Value("Название статьи").toString(), "Новая статья");
  EXPECT_GT(live.Value("id").toLongLong(), 0);
  // The insert names only the title, so this 1 comes from the column's default, TRUE.
  EXPECT_EQ(live.Value("dele").toLongLong(), 1);
  for (const char* name : {"item", "file", "spisfiles"}) {
    EXPECT_TRUE(live.IsNull(live.FieldByName(name))) << name;
  }
  // A NULL blob reads as an empty string, so only IsNull above tells the two apart.
  EXPECT_EQ(live.ReadBlob(live.FieldByName("file")), "");
}

TEST_F(ArticleTableOnFileTest, DeleteThenRestoreBringsBackTheSameArticle) {
  Run(AddStatement());
  Run(AddStatement());
  // Every column gets a value because a single NULL would turn the whole concatenation below into
  // NULL. The line breaks and the bytes 00 and FF would show a round trip that altered text or
  // binary data; hex() keeps those bytes comparable as text.
  file.Exec("UPDATE [table] SET item='text\r\n', spisfiles='a.txt\r\n', file=x'00FF' WHERE id=1");
  const std::string before = file.Scalar(
                                     "SELECT quote(id)||nameitem||item||spisfiles||hex(file) "
                                     "FROM [table] WHERE id=1")
                                 .toString()
                                 .toStdString();
  Run(DeleteStatement("1"));
  EXPECT_EQ(Ids(live), std::set<qint64>{2});
  EXPECT_EQ(Ids(bin), std::set<qint64>{1});
  Run(RestoreStatement("1"));
  EXPECT_EQ(Ids(live), (std::set<qint64>{1, 2}));
  EXPECT_TRUE(Ids(bin).empty());
  EXPECT_EQ(file.Scalar("SELECT quote(id)||nameitem||item||spisfiles||hex(file) FROM [table] "
                        "WHERE id=1")
                .toString()
                .toStdString(),
            before);
  // An id that matches nothing changes nothing and says nothing.
  EXPECT_NO_THROW(Run(DeleteStatement("999")));
  EXPECT_EQ(file.Count("dele"), 2);
}

TEST_F(ArticleTableOnFileTest, ListsNeverShareARowAndTogetherHoldEveryRow) {
  // Six articles, of which 2, 3 and 5 are deleted and 3 is restored: 1, 3, 4, 6 stay live and 2, 5
  // are in the bin, six ids with none in both.
  for (int i = 0; i < 6; ++i) Run(AddStatement());
  for (const char* id : {"2", "3", "5"}) Run(DeleteStatement(id));
  Run(RestoreStatement("3"));
  const std::set<qint64> liveIds = Ids(live);
  const std::set<qint64> binIds = Ids(bin);
  EXPECT_EQ(liveIds, (std::set<qint64>{1, 3, 4, 6}));
  EXPECT_EQ(binIds, (std::set<qint64>{2, 5}));
}

TEST_F(ArticleTableOnFileTest, IdsAreNeverReused) {
  Run(AddStatement());
  Run(AddStatement());
  live.Open();
  // Row 1, counted from 0, is article 2, the highest id. That is the telling case: without
  // AUTOINCREMENT SQLite would give the next article the highest remaining id plus one, 2 again,
  // instead of 3.
  live.MoveTo(1);
  live.Delete();
  Run(AddStatement());
  EXPECT_EQ(Ids(live), (std::set<qint64>{1, 3}));
}

TEST_F(ArticleTableOnFileTest, LiveListIsReadFromTheIndexAlone) {
  live.Open();
  // Asks for the plan of the text the query really sends. Column 3 of each plan row is its
  // description, and COVERING there means that SQLite answers from the index without visiting the
  // table's rows.
  const db::CursorPtr plan =
      connection.TryPrepare("EXPLAIN QUERY PLAN " + live.SentSQL().toStdString());
  ASSERT_NE(plan, nullptr);
  std::string details;
  while (plan->Step()) details += plan->Value(3).toString().toStdString();
  EXPECT_NE(details.find("USING COVERING INDEX table_dele"), std::string::npos) << details;
}

TEST(CreateEmptyCatalogueTest, CreatesTheSchemaAndRefusesAnExistingFile) {
  const testing::CatalogueFile file;
  // The coalesce is needed because a column without a default has NULL there, which would make its
  // whole entry NULL and drop it from group_concat.
  EXPECT_EQ(file.Scalar("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                        "coalesce(dflt_value, '-'), ', ') FROM pragma_table_info('table')")
                .toString(),
            "id INTEGER 0 -, nameitem VARCHAR(255) 0 -, item TEXT 0 -, spisfiles TEXT 0 -, "
            "dele BOOLEAN 1 TRUE, file BLOB 0 -");
  // The column list does not show AUTOINCREMENT, so it is looked for in the stored CREATE
  // statement; indexOf gives -1 when it is absent.
  EXPECT_NE(file.Scalar("SELECT sql FROM sqlite_schema WHERE name='table'")
                .toString()
                .indexOf("AUTOINCREMENT"),
            -1);
  file.Exec("INSERT INTO [table](nameitem) VALUES('keep')");
  try {
    CreateEmptyCatalogue(file.Path());
    FAIL();
  } catch (const db::EngineError& error) {
    EXPECT_NE(std::string(error.what()).find("такой файл уже есть"), std::string::npos);
  }
  // The article added before the refused call is still there, so the existing file was not
  // replaced.
  EXPECT_EQ(file.Count(), 1);
}

TEST(CreateEmptyCatalogueTest, UnwritableDirectoryLeavesNothingBehind) {
  const QTemporaryDir dir;
  const auto path = std::filesystem::path(dir.path().toStdString()) / "missing" / "items.mdb";
  EXPECT_THROW(CreateEmptyCatalogue(path), db::EngineError);
  // The missing parent directory must not have been created along the way either.
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

}  // namespace
}  // namespace velmora::table

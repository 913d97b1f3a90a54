/*
 * Exercises Query as a data set over a catalogue: opening a list, reading cells and long values,
 * editing and posting rows, and keeping the list in step with changes made elsewhere. An edit goes
 * from Browse to Edit or Insert and ends with Post or Cancel; a failed Post stays where it was.
 * Changes behind the query's back are made through the CatalogueFile helper, which also reads back
 * what was stored. The later tests use lists too long to be read at the open, whose remaining rows
 * arrive while the event loop runs or are read elsewhere.
 */
#include "platform/engine/Query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/Command.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/sqlite/SqliteBackend.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/ArticleTable.h"

namespace velmora::db {
namespace {

using table::LiveListStatement;

// Members depend on their order: the file comes first, then the backend on it, the connection that
// takes the backend over, and the query on that connection. Destruction runs the other way, so the
// query goes before its connection.
class QueryTest : public ::testing::Test {
 protected:
  // SetSQL also forgets parameters set earlier, so this starts a plain list whatever ran before. A
  // Sort stays in force.
  void OpenLive() {
    query.SetSQL(LiveListStatement());
    query.Open();
  }
  // The field has to be in the open result set; FieldByName throws for a name it lacks.
  int F(const char* name) const { return query.FieldByName(QString::fromUtf8(name)); }

  testing::CatalogueFile file;
  // The backend itself too, for what only SQLite's own handle can change.
  std::unique_ptr<SqliteBackend> made = std::make_unique<SqliteBackend>(file.Path());
  // Bound before `made` is moved from. The move hands over the pointer and leaves the object where
  // it is, so the reference holds as long as the connection does.
  SqliteBackend& backend = *made;
  Connection connection{std::move(made)};
  Query query{connection};
};

TEST_F(QueryTest, FieldsFollowTheResultSetWithAliasesAndDeclaredTypes) {
  file.Exec("INSERT INTO [table](nameitem, item) VALUES('A', 'body')");
  OpenLive();
  ASSERT_EQ(query.FieldCount(), 6);
  const std::vector<QString> names{"id", "Название статьи", "item", "file", "spisfiles", "dele"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(query.FieldName(i), names[static_cast<std::size_t>(i)]);
  // Names are compared without regard to case, Cyrillic included.
  EXPECT_EQ(query.FieldIndex("название СТАТЬИ"), 1);
  // The alias replaces the column's own name, which is then no longer found.
  EXPECT_EQ(query.FieldIndex("nameitem"), -1);
  // Taken from the declared type of the column; a memo has no declared length and reports 0.
  EXPECT_EQ(query.FieldSize(1), 255);
  EXPECT_EQ(query.FieldSize(2), 0);
  EXPECT_FALSE(query.IsLongField(0));
  EXPECT_FALSE(query.IsLongField(1));
  EXPECT_TRUE(query.IsLongField(2));
  EXPECT_TRUE(query.IsBlobField(3));
  EXPECT_FALSE(query.IsBlobField(4));
  EXPECT_FALSE(query.IsLongField(5));
  // Cells of long columns show a placeholder, so a grid can draw the list without reading the
  // values themselves.
  EXPECT_EQ(query.CellValue(0, 2), "(MEMO)");
  EXPECT_EQ(query.CellValue(0, 3), "(BLOB)");
  EXPECT_EQ(query.CellValue(0, 1), "A");
  try {
    query.FieldByName("nosuch");
    FAIL();
  } catch (const EngineError& error) {
    EXPECT_NE(std::string(error.what()).find("nosuch"), std::string::npos);
  }
}

TEST_F(QueryTest, LongColumnsAreReadOnDemandFromTheStoredRow) {
  file.Exec("INSERT INTO [table](nameitem, item, file) VALUES('A', 'first', x'0102')");
  OpenLive();
  EXPECT_TRUE(query.CanModify());
  // Changed after the open: a value held since the open would still say "first".
  file.Exec("UPDATE [table] SET item='second', file=x'030405'");
  EXPECT_EQ(query.Value(F("item")).toString(), "second");
  EXPECT_EQ(query.ReadBlob(F("file")), std::string("\x03\x04\x05"));
  EXPECT_TRUE(query.IsNull(F("spisfiles")));
  EXPECT_FALSE(query.IsNull(F("item")));
  // A NULL reads as an empty string here; IsNull is what tells the two apart.
  EXPECT_EQ(query.ReadBlob(F("spisfiles")), "");
  EXPECT_EQ(query.Value(F("dele")).toLongLong(), 1);
}

TEST_F(QueryTest, ExpressionQueriesReadEagerlyAndRefuseChanges) {
  file.Exec("INSERT INTO [table](nameitem, item) VALUES('A', 'x'), ('B', 'yy')");
  // The computed column keeps the query from being written back, and the long column `item` is
  // then read along with the row.
  query.SetSQL("select nameitem, length(item) as n, item from [table] order by id");
  query.Open();
  EXPECT_FALSE(query.CanModify());
  EXPECT_EQ(query.Value("n").toLongLong(), 1);
  query.MoveTo(1);
  EXPECT_EQ(query.Value("item").toString(), "yy");
  // Editing is allowed even here; the refusal comes at Post and leaves the row in Edit, so Cancel
  // is needed to get out.
  query.Edit();
  query.SetValue("nameitem", "C");
  EXPECT_THROW(query.Post(), EngineError);
  EXPECT_EQ(query.State(), DataSetState::Edit);
  query.Cancel();
  EXPECT_THROW(query.Delete(), EngineError);
  EXPECT_EQ(file.Count(), 2);
}

TEST_F(QueryTest, PostWritesOnlyTheChangedColumnsAndSignalsControlsFirst) {
  file.Exec("INSERT INTO [table](nameitem, item) VALUES('A', 'line1\r\nline2')");
  OpenLive();
  std::vector<std::string> order;
  // The signal comes from inside Post, before the changes are collected. Nothing is set between
  // Edit and Post here, so the new title can only come from this handler.
  QObject::connect(&query, &Query::UpdateRecord, [&] {
    order.push_back("update-record");
    // A control handing over its text while the post collects the changes.
    query.SetValue(F("Название статьи"), "Renamed");
  });
  int stateChanges = 0;
  QObject::connect(&query, &Query::StateChanged, [&] { ++stateChanges; });
  query.Edit();
  EXPECT_EQ(query.State(), DataSetState::Edit);
  query.Post();
  EXPECT_EQ(order, std::vector<std::string>{"update-record"});
  EXPECT_EQ(query.State(), DataSetState::Browse);
  // One change into Edit and one back to Browse.
  EXPECT_EQ(stateChanges, 2);
  EXPECT_EQ(file.Scalar("SELECT nameitem FROM [table]").toString(), "Renamed");
  // The line ends survive because the post writes the title alone.
  EXPECT_EQ(file.Scalar("SELECT item FROM [table]").toString(), "line1\r\nline2");
  EXPECT_EQ(query.Value(F("Название статьи")).toString(), "Renamed");
}

TEST_F(QueryTest, PostingAnUnchangedRowKeepsEveryByte) {
  file.Exec("INSERT INTO [table](nameitem, item, spisfiles) VALUES('A', 'a\r\nb\n', 'x\r\n')");
  OpenLive();
  // A first write switches the journal; what follows must change nothing.
  query.Edit();
  query.SetValue(F("Название статьи"), "B");
  query.Post();
  // Taken after the first post, so that the switch of the journal is already part of it.
  const std::string before = file.Bytes();
  query.Edit();
  query.SetValue(F("Название статьи"), "B");  // the same text handed over again
  query.Post();
  query.Edit();
  // An edit in which nothing was set also writes nothing.
  query.Post();
  EXPECT_EQ(file.Bytes(), before);
}

TEST_F(QueryTest, EditOnAnEmptySetInsertsALiveRowOnPost) {
  OpenLive();
  ASSERT_TRUE(query.IsEmpty());
  query.Edit();
  // With no row to edit, Edit starts a new one. It counts as a row at once but has no id until the
  // post.
  EXPECT_EQ(query.State(), DataSetState::Insert);
  EXPECT_EQ(query.RecordCount(), 1);
  EXPECT_TRUE(query.IsNull(F("id")));
  query.SetValue(F("item"), "text");
  query.Post();
  EXPECT_EQ(file.Count("dele = 1 AND item = 'text'"), 1);
  // After the insert the query takes over the id and the default of `dele` that the database
  // assigned.
  EXPECT_EQ(query.Value(F("id")).toLongLong(), file.Scalar("SELECT id FROM [table]").toLongLong());
  EXPECT_EQ(query.Value(F("dele")).toLongLong(), 1);
  EXPECT_EQ(query.Value(F("item")).toString(), "text");
}

TEST_F(QueryTest, EditOnAnEmptySetWithNothingTypedStillInsertsAndCancelDropsIt) {
  OpenLive();
  query.Edit();
  query.Cancel();
  EXPECT_EQ(query.RecordCount(), 0);
  // Cancel takes the pending row away again, and an empty set has no current row, hence -1.
  EXPECT_EQ(query.RecNo(), -1);
  EXPECT_EQ(file.Count(), 0);
  query.Edit();
  // Unlike an unchanged row in Edit, a new row is written even when nothing was typed.
  query.Post();
  EXPECT_EQ(file.Count("dele = 1 AND nameitem IS NULL"), 1);
  EXPECT_GT(query.Value(F("id")).toLongLong(), 0);
}

TEST_F(QueryTest, BlobStreamsReplaceTheWholeValue) {
  file.Exec("INSERT INTO [table](nameitem, file) VALUES('A', x'00112233445566778899')");
  OpenLive();
  const int field = F("file");
  // Writing a blob needs a row in Edit or Insert, as any other change does.
  EXPECT_THROW(query.OpenBlobWrite(field), EngineError);
  query.Edit();
  {
    // The block ends the stream, which hands its bytes to the pending row without an explicit
    // Close.
    BlobWriteStream stream = query.OpenBlobWrite(field);
    // The length is given because the zero byte would otherwise end the string after one byte.
    std::string bytes("\xAA\x00\xBB", 3);
    stream.Write(std::move(bytes));
    // Writes add up within one stream: three bytes and one more make the four read back below.
    stream.Write(std::string_view("\xCC", 1));
  }
  EXPECT_EQ(query.ReadBlob(field), std::string("\xAA\x00\xBB\xCC", 4));
  // Not stored before the post.
  EXPECT_EQ(file.Scalar("SELECT length(file) FROM [table]").toLongLong(), 10);
  query.Post();
  EXPECT_EQ(file.Scalar("SELECT file FROM [table]").toByteArray(),
            QByteArray("\xAA\x00\xBB\xCC", 4));
  EXPECT_EQ(query.ReadBlob(field), std::string("\xAA\x00\xBB\xCC", 4));

  query.Edit();
  // A stream opened and closed without a write stores an empty blob and not NULL, hence "blob0".
  query.OpenBlobWrite(field).Close();
  query.Post();
  EXPECT_EQ(file.Scalar("SELECT typeof(file) || length(file) FROM [table]").toString(), "blob0");
}

TEST_F(QueryTest, LargeBlobRoundTrips) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A')");
  OpenLive();
  // 17 MiB and 5 bytes, 17825797 in all, so the length is no round number of blocks.
  std::string package((17u << 20) + 5, '\0');
  // Puts a changing mark at every 4093rd byte. That step divides no power of two, so a block lost,
  // repeated or moved on the way would shift the marks.
  for (std::size_t i = 0; i < package.size(); i += 4093) package[i] = static_cast<char>(i / 4093);
  // Copied first, because the write below moves `package` away.
  const std::string expected = package;
  query.Edit();
  query.OpenBlobWrite(F("file")).Write(std::move(package));
  query.Post();
  EXPECT_EQ(query.ReadBlob(F("file")), expected);
}

TEST_F(QueryTest, ValueLongerThanTheDatabaseAcceptsIsRefusedBeforeAnythingChanges) {
  file.Exec("INSERT INTO [table](nameitem, file) VALUES('A', x'01')");
  OpenLive();
  // Set on SQLite's own handle; MaxValueLength then has to report the lowered bound.
  sqlite3_limit(backend.Handle(), SQLITE_LIMIT_LENGTH, 1000);
  EXPECT_EQ(connection.MaxValueLength(), 1000);
  query.Edit();
  // Declared outside the try block, so that it can still be closed after the refusal.
  BlobWriteStream stream = query.OpenBlobWrite(F("file"));
  try {
    // One byte over the bound of 1000. The message must name both numbers.
    stream.Write(std::string(1001, 'x'));
    FAIL();
  } catch (const EngineError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("1001"), std::string::npos) << message;
    EXPECT_NE(message.find("1000"), std::string::npos) << message;
  }
  stream.Close();
  query.Post();
  // Opening the stream replaces the value even though its only write was refused: the stored 01 is
  // gone and none of the refused bytes arrived.
  EXPECT_EQ(file.Scalar("SELECT hex(file) FROM [table]").toString(), "");
}

TEST_F(QueryTest, FailedPostKeepsTheRowInEditWithItsValuesAndCanBeRetried) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A')");
  // Makes the database itself refuse each update, with a known text to look for in the error.
  file.Exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON [table] BEGIN SELECT RAISE(ABORT, 'refused'); END");
  OpenLive();
  query.Edit();
  query.SetValue(F("Название статьи"), "B");
  query.OpenBlobWrite(F("file")).Write(std::string("pkg"));
  try {
    query.Post();
    FAIL();
  } catch (const EngineError& error) {
    EXPECT_NE(std::string(error.what()).find("refused"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("items.mdb"), std::string::npos);
  }
  // The row stays in Edit and keeps both pending values, so the second Post succeeds without
  // anything being set again and stores "B" and "pkg" together.
  EXPECT_EQ(query.State(), DataSetState::Edit);
  EXPECT_EQ(query.Value(F("Название статьи")).toString(), "B");
  EXPECT_EQ(file.Scalar("SELECT nameitem FROM [table]").toString(), "A");
  file.Exec("DROP TRIGGER refuse");
  query.Post();
  EXPECT_EQ(file.Scalar("SELECT nameitem || file FROM [table]").toString(), "Bpkg");
}

TEST_F(QueryTest, PostOfARowDeletedElsewhereIsReportedNotSwallowed) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A')");
  OpenLive();
  file.Exec("DELETE FROM [table]");
  query.Edit();
  query.SetValue(F("Название статьи"), "B");
  // An UPDATE that finds no row is no error to SQL, so Post has to notice by itself that nothing
  // was written.
  EXPECT_THROW(query.Post(), EngineError);
  EXPECT_EQ(query.State(), DataSetState::Edit);
  EXPECT_EQ(file.Count(), 0);
}

TEST_F(QueryTest, OperationsOutsideTheirStateThrowAndChangeNothing) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A')");
  EXPECT_THROW(query.Edit(), EngineError);  // not open
  OpenLive();
  const std::string before = file.Bytes();
  // An open query in Browse has no pending row, so there is nothing to post or to set a value in.
  EXPECT_THROW(query.Post(), EngineError);
  EXPECT_THROW(query.SetValue(0, 5), EngineError);
  try {
    query.OpenBlobWrite(F("file"));
    FAIL();
  } catch (const EngineError& error) {
    // The message names the field, not just the wrong state.
    EXPECT_NE(std::string(error.what()).find("file"), std::string::npos);
  }
  EXPECT_EQ(file.Bytes(), before);
}

TEST_F(QueryTest, DeleteRemovesTheCurrentRowForGood) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A'), ('B'), ('C')");
  OpenLive();
  query.MoveTo(1);
  query.Delete();
  EXPECT_EQ(query.RecordCount(), 2);
  // The position stays and the next row moves up into it: with B gone from A, B, C, position 1 is
  // C. When the last row is deleted, the position steps back to 0, and an empty set ends at -1.
  EXPECT_EQ(query.RecNo(), 1);
  EXPECT_EQ(query.Value(F("Название статьи")).toString(), "C");
  query.Delete();
  EXPECT_EQ(query.RecNo(), 0);
  query.Delete();
  EXPECT_EQ(query.RecNo(), -1);
  EXPECT_THROW(query.Delete(), EngineError);
  EXPECT_EQ(file.Count(), 0);
}

TEST_F(QueryTest, MovingAwayFromAnEditedRowPostsIt) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A'), ('B')");
  OpenLive();
  query.Edit();
  query.SetValue(F("Название статьи"), "A2");
  // Position 5 lies past the end and becomes 1, the last of two rows. The edited row is posted
  // before the move.
  query.MoveTo(5);
  EXPECT_EQ(query.RecNo(), 1);
  EXPECT_EQ(query.State(), DataSetState::Browse);
  EXPECT_EQ(file.Scalar("SELECT nameitem FROM [table] WHERE id=1").toString(), "A2");
  // The list shows the posted title without being opened again.
  EXPECT_EQ(query.CellValue(0, 1).toString(), "A2");
}

TEST_F(QueryTest, ParametersAreBoundByNameAndNeverBecomeStatementText) {
  file.Exec("INSERT INTO [table](nameitem, item) VALUES('it''s', 'x'), ('B', 'it''s here')");
  query.SetSQL("select id from [table] where nameitem = :p or item like :q order by id");
  // A parameter's name is accepted with its colon or without, as the next line shows.
  query.SetParameter(":p", "it's");
  // The first row is found by equality and the second by LIKE, which ignores case. The apostrophes
  // would break the statement if the values were pasted into its text.
  query.SetParameter("q", "%IT'S%");
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
  // A new statement drops the old parameters, and one left without a value is an error rather than
  // a silent NULL.
  query.SetSQL("select id from [table] where nameitem = :p");
  EXPECT_THROW(query.Open(), EngineError);  // parameters were forgotten
  EXPECT_FALSE(query.Active());
  // The failed open also discards the rows of the earlier result.
  EXPECT_EQ(query.RecordCount(), 0);
}

TEST_F(QueryTest, FailedOpenLeavesTheQueryClosedAndNamesWhatFailed) {
  // Each statement comes with a part of the message it must cause. The third would delete the rows
  // if its second half were run.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"select nosuch from [table]", "no such column: nosuch"},
      {"select * from [missing]", "no such table: missing"},
      {"select id from [table]; delete from [table]", "one statement"},
      {"select 'unclosed from [table]", "Unclosed string"},
  };
  for (const auto& [statement, expected] : cases) {
    query.SetSQL(QString::fromStdString(statement));
    try {
      query.Open();
      ADD_FAILURE() << statement;
    } catch (const EngineError& error) {
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
    EXPECT_FALSE(query.Active());
    // Nothing of a failed result set remains, not even its columns.
    EXPECT_EQ(query.FieldCount(), 0);
  }
}

TEST_F(QueryTest, OneCatalogueSharedByTwoConnections) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A')");
  // A connection of its own on the same file, as a second window or program would have.
  Connection second(file.Path());
  Query other(second);
  other.SetSQL(LiveListStatement());
  other.Open();
  OpenLive();
  query.Edit();
  query.SetValue(F("Название статьи"), "mine");
  query.Post();
  other.Edit();
  other.SetValue(other.FieldByName("Название статьи"), "theirs");
  // The second connection read "A": its post would lose "mine" unless it is meant to.
  EXPECT_THROW(other.Post(), RowConflict);
  EXPECT_EQ(file.Scalar("SELECT nameitem FROM [table]").toString(), "mine");
  // The refused post left the row in Edit, so the same value can be posted again, now meant to
  // replace what the other side wrote.
  other.Post(Query::PostMode::Overwrite);
  EXPECT_EQ(file.Scalar("SELECT nameitem FROM [table]").toString(), "theirs");
  EXPECT_EQ(file.Scalar("PRAGMA journal_mode").toString(), "wal");
}

TEST_F(QueryTest, ListRowsAreShownByPositionAcrossAThousandRows) {
  // Every tenth row gets dele = 0 and stays out of the list, which leaves 900 of the 1000.
  file.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO [table](nameitem, dele) SELECT 'T' || i, i % 10 <> 0 FROM n");
  OpenLive();
  ASSERT_EQ(query.RecordCount(), 900);
  // Positions on both sides of the blocks the rows are read in, and back again.
  for (const int row : {0, 1, 62, 63, 64, 65, 127, 128, 500, 899, 63, 0}) {
    // Nine shown rows are followed by one hidden id: row 8 has id 9, and row 9 has 9 + 1 + 1 = 11.
    const qint64 id = row + row / 9 + 1;
    EXPECT_EQ(query.CellValue(row, 0).toLongLong(), id) << row;
    EXPECT_EQ(query.CellValue(row, 1).toString(), "T" + QString::number(id)) << row;
    EXPECT_EQ(query.CellValue(row, 2), "(MEMO)");
  }
  query.MoveTo(700);
  // 700 + 77 + 1, by the same count.
  EXPECT_EQ(query.Value(F("id")).toLongLong(), 778);
  // One past the last row gives an invalid value and no error.
  EXPECT_FALSE(query.CellValue(900, 0).isValid());
}

TEST_F(QueryTest, TheCurrentRowKeepsTheValuesItWasReadWithAndAVanishedRowShowsNothing) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A'), ('B'), ('C')");
  OpenLive();
  file.Exec("UPDATE [table] SET nameitem='A2' WHERE id=1");
  file.Exec("DELETE FROM [table] WHERE id=3");
  file.Exec("INSERT INTO [table](nameitem) VALUES('D')");
  // The set of rows is the one the list opened with; the current row is as it was read.
  EXPECT_EQ(query.RecordCount(), 3);
  // Row 0 has been current since the open, so it still shows "A" although "A2" is stored.
  EXPECT_EQ(query.CellValue(0, 1).toString(), "A");
  EXPECT_EQ(query.Value(F("Название статьи")).toString(), "A");
  // Id 3 was deleted after the open. It keeps its place in the list, but its cells and, once it is
  // current, its fields are invalid.
  EXPECT_FALSE(query.CellValue(2, 1).isValid());
  query.MoveTo(2);
  EXPECT_FALSE(query.Value(F("id")).isValid());
}

TEST_F(QueryTest, ResyncDoesForOneRowWhatARerunWould) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('A'), ('B'), ('C'), ('D')");
  struct Case {
    const char* name;
    const char* change;  // made behind the list's back
    // The row handed to Resync; it need not be in the list or exist at all.
    qint64 rowid;
    // What the list must hold afterwards, in order.
    std::vector<qint64> ids;
  };
  // The cases build on one another: row 2 leaves in the second and comes back in the third, and
  // row 4 is missing from the fifth on because the fourth deleted it.
  const std::vector<Case> cases{
      {"a new row joins in rowid order",
       "INSERT INTO [table](nameitem) VALUES('E')",
       5,
       {1, 2, 3, 4, 5}},
      {"a row out of the list's condition leaves it",
       "UPDATE [table] SET dele=false WHERE id=2",
       2,
       {1, 3, 4, 5}},
      {"a row back in it returns to its place",
       "UPDATE [table] SET dele=true WHERE id=2",
       2,
       {1, 2, 3, 4, 5}},
      {"a row gone for good leaves", "DELETE FROM [table] WHERE id=4", 4, {1, 2, 3, 5}},
      {"a row the list holds stays once",
       "UPDATE [table] SET nameitem='C2' WHERE id=3",
       3,
       {1, 2, 3, 5}},
      {"a row that does not exist changes nothing", "SELECT 1", 99, {1, 2, 3, 5}},
  };
  OpenLive();
  for (const Case& c : cases) {
    file.Exec(c.change);
    query.MoveTo(2);
    query.Edit();
    // Left pending on purpose: Resync gives up an open edit without posting it, returns to Browse
    // and makes the first row current.
    query.SetValue(F("Название статьи"), "unposted");
    query.Resync(c.rowid);
    std::vector<qint64> ids;
    for (int row = 0; row < query.RecordCount(); ++row) {
      ids.push_back(query.CellValue(row, 0).toLongLong());
    }
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(query.RecNo(), 0) << c.name;
    EXPECT_EQ(query.State(), DataSetState::Browse) << c.name;
  }
  EXPECT_EQ(file.Scalar("SELECT count(*) FROM [table] WHERE nameitem='unposted'").toLongLong(), 0);
  // Position 2 holds id 3, whose changed title was read anew by its Resync.
  EXPECT_EQ(query.CellValue(2, 1).toString(), "C2");
}

TEST_F(QueryTest, ResyncFollowsParametersOrderAndClosedQueries) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('apple'), ('pear'), ('apricot')");
  // The order is part of the statement's own text here and not set through SetSort, so Resync
  // can't tell where a joining row belongs.
  query.SetSQL(LiveListStatement() + " and (nameitem like :p) order by id desc");
  query.SetParameter(":p", "ap%");
  query.Open();
  ASSERT_EQ(query.RecordCount(), 2);
  file.Exec("INSERT INTO [table](nameitem) VALUES('apex'), ('plum')");
  // Id 5 is "plum", which the pattern "ap%" keeps out, so the list does not grow.
  query.Resync(5);
  EXPECT_EQ(query.RecordCount(), 2);
  // Rows out of rowid order: a row that joins goes last.
  query.Resync(4);
  ASSERT_EQ(query.RecordCount(), 3);
  // Running the statement again would put id 4 first, as the last line of this test shows.
  EXPECT_EQ(query.CellValue(2, 1).toString(), "apex");
  query.Close();
  // On a closed query Resync opens it, with the statement and the parameter it still has.
  query.Resync(4);
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(query.CellValue(0, 1).toString(), "apex");
}

TEST_F(QueryTest, ASortedListPutsARowThatJoinsOrMovesInItsPlaceAndKeepsTheSort) {
  file.Exec("INSERT INTO [table](nameitem) VALUES('b'), ('d'), ('f')");
  query.SetSort("nameitem DESC, id DESC");
  OpenLive();
  // SQL gives back the statement as it was set; the Sort is added only to what is sent.
  EXPECT_EQ(query.SQL(), LiveListStatement());
  EXPECT_TRUE(query.SentSQL().endsWith("ORDER BY nameitem DESC, id DESC"));
  struct Case {
    const char* name;
    const char* change;  // made behind the list's back
    qint64 rowid;
    QStringList titles;
  };
  // These cases also build on one another. In the last, ids 1 and 6 are both titled "e", and id
  // DESC puts 6 before 1, which the check after the loop confirms.
  const std::vector<Case> cases{
      {"a new row joins where the order puts it",
       "INSERT INTO [table](nameitem) VALUES('c')",
       4,
       {"f", "d", "c", "b"}},
      {"and first when it sorts first",
       "INSERT INTO [table](nameitem) VALUES('z')",
       5,
       {"z", "f", "d", "c", "b"}},
      {"a changed row moves",
       "UPDATE [table] SET nameitem='e' WHERE id=1",
       1,
       {"z", "f", "e", "d", "c"}},
      {"a row out of the list's condition leaves it",
       "UPDATE [table] SET dele=false WHERE id=2",
       2,
       {"z", "f", "e", "c"}},
      {"a tie goes by the next term",
       "INSERT INTO [table](nameitem) VALUES('e')",
       6,
       {"z", "f", "e", "e", "c"}},
  };
  for (const Case& c : cases) {
    file.Exec(c.change);
    // Moves off the first row, so that the check of RecNo shows Resync going back to it.
    query.MoveTo(1);
    query.Resync(c.rowid);
    QStringList titles;
    for (int row = 0; row < query.RecordCount(); ++row)
      titles << query.CellValue(row, 1).toString();
    EXPECT_EQ(titles, c.titles) << c.name;
    EXPECT_EQ(query.RecNo(), 0) << c.name;
  }
  EXPECT_EQ(query.CellValue(2, 0).toLongLong(), 6);

  // A new statement keeps the Sort, although it drops the parameters.
  query.SetSQL(LiveListStatement());
  query.Open();
  EXPECT_EQ(query.CellValue(0, 1).toString(), "z");
  // An empty Sort removes the order, and the list starts with the lowest live id, 1, by now titled
  // "e".
  query.SetSort({});
  query.Open();
  EXPECT_EQ(query.CellValue(0, 1).toString(), "e");
  // The Sort goes before what ends the statement, which would otherwise swallow it.
  query.SetSQL(LiveListStatement() + "; -- every live article");
  query.SetSort("nameitem");
  query.Open();
  EXPECT_EQ(query.CellValue(0, 1).toString(), "c");
}

TEST_F(QueryTest, ANewRowPostedIntoAnEmptyListKeepsItsIdForTheGrid) {
  OpenLive();
  query.Edit();
  query.SetValue(F("Название статьи"), "first");
  query.Post();
  const qint64 id = file.Scalar("SELECT id FROM [table]").toLongLong();
  EXPECT_EQ(query.CellValue(0, 0).toLongLong(), id);
  file.Exec("INSERT INTO [table](nameitem) VALUES('second')");
  // The second insert gets the next id. Its row goes behind the first one, whose id the query must
  // have kept since the post for the two to be put in order.
  query.Resync(id + 1);
  ASSERT_EQ(query.RecordCount(), 2);
  EXPECT_EQ(query.CellValue(0, 1).toString(), "first");
  EXPECT_EQ(query.CellValue(1, 1).toString(), "second");
}

// The ids of every row of the list, read to the end.
std::vector<qint64> Ids(const Query& query) {
  std::vector<qint64> ids;
  for (int row = 0; row < query.RecordCount(); ++row) {
    // A row deleted since the open has an invalid id cell, which comes out as 0.
    ids.push_back(query.CellValue(row, 0).toLongLong());
  }
  return ids;
}

// Both ends are included; a `first` above `last` gives an empty list.
std::vector<qint64> Range(qint64 first, qint64 last) {
  std::vector<qint64> ids;
  for (qint64 id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

// Adds 5000 rows to the fixture, enough for Open to return while the list is still being read.
class SlicedListTest : public QueryTest {
 protected:
  // The rest of a long list is read by the event loop.
  static void SetUpTestSuite() {
    // A process may have just one application object, so one made elsewhere is used as it is.
    if (QCoreApplication::instance() == nullptr) {
      // Static, because QCoreApplication keeps referring to argc and argv for as long as it lives.
      static int argc = 1;
      static char name[] = "query_test";
      static char* argv[] = {name, nullptr};
      static QCoreApplication application(argc, argv);
    }
  }

  void SetUp() override {
    file.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO [table](nameitem) SELECT 'T' || i FROM n");
  }
};

TEST_F(SlicedListTest, ALongListShowsItsFirstRowsAtOnceAndReadsTheRestAsTheLoopTurns) {
  int slices = 0;
  QObject::connect(&query, &Query::RowsLoaded, [&slices] { ++slices; });
  OpenLive();
  ASSERT_TRUE(query.Loading());
  EXPECT_LT(query.LoadedCount(), 5000);
  // The open itself must already bring more than 30 rows, so that there is something to show
  // before the loop runs.
  EXPECT_GT(query.LoadedCount(), 30);
  EXPECT_EQ(query.RecNo(), 0);
  EXPECT_EQ(query.CellValue(0, 1).toString(), "T1");
  // Made by another program while the list is read: the list stays the one it opened with.
  file.Exec("DELETE FROM [table] WHERE id=4000");
  file.Exec("INSERT INTO [table](nameitem) VALUES('late')");
  while (query.Loading()) QCoreApplication::processEvents();
  EXPECT_GE(slices, 1);
  EXPECT_EQ(query.LoadedCount(), 5000);
  // The deleted article keeps its place and shows nothing, as in a list read at once.
  std::vector<qint64> ids = Range(1, 5000);
  // Id 4000 sits at position 3999. The row titled "late" is absent, as it came after the open.
  ids[3999] = 0;
  EXPECT_EQ(Ids(query), ids);
}

TEST_F(SlicedListTest, AListReadElsewhereGivesTheSameRowsAndStopsWhenAsked) {
  // Has to be set before Open, which is what starts the reading.
  query.ReadElsewhere(true);
  query.SetSQL(LiveListStatement() + " and nameitem like :pattern");
  query.SetParameter(":pattern", "%");
  query.Open();
  // Made by another program while the list is read: the list is the one opened.
  file.Exec("INSERT INTO [table](nameitem) VALUES('late')");
  while (query.Loading()) QCoreApplication::processEvents();
  EXPECT_EQ(Ids(query), Range(1, 5000));
  EXPECT_FALSE(query.StoppedEarly());

  query.Open();
  // The scan may already be done by now, so the test does not assume either: StoppedEarly must be
  // true exactly if there was still something to stop.
  const bool wasLoading = query.Loading();
  query.StopLoading();
  EXPECT_FALSE(query.Loading());
  EXPECT_EQ(query.StoppedEarly(), wasLoading);
  const int found = query.LoadedCount();
  // The second open also sees the row titled "late", which makes 5001 the most it can find.
  EXPECT_LE(found, 5001);
  // Once stopped, the rows found so far are the whole list, and counting them doesn't start the
  // scan again.
  EXPECT_EQ(query.RecordCount(), found);

  // An unclosed set is reported by Open itself, even though the rows are read elsewhere, and
  // leaves no loading behind.
  query.SetParameter(":pattern", "[");
  EXPECT_THROW(query.Open(), EngineError);
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Loading());
}

// A write on the window's connection never waits for a scan read elsewhere: the search stops with
// the rows it found before the write, and a search opened after it sees the write.
TEST_F(SlicedListTest, AWriteStopsASearchReadElsewhereInsteadOfWaitingForIt) {
  // Titles of 250 x's and a number. None contains "late", so the scan tries every one of them in
  // vain.
  file.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
      "INSERT INTO [table](nameitem) SELECT printf('%.250c', 'x') || i FROM n");
  query.ReadElsewhere(true);
  query.SetSQL(LiveListStatement() + " and nameitem like :pattern");
  // Costly on every long title, so that the scan is still under way at the write.
  query.SetParameter(":pattern", "%[a-z]_[a-z]_[a-z]_[a-z]_[a-z]_[a-z]_late%");
  query.Open();
  ASSERT_TRUE(query.Loading());
  Command command(connection);
  // The first twelve letters fill the six pairs of a set and a _, and "late" follows, so this is
  // the one title that matches.
  command.SetCommandText("INSERT INTO [table](nameitem) VALUES('abcdefghijkllate')");
  command.Execute();
  EXPECT_FALSE(query.Loading());
  EXPECT_TRUE(query.StoppedEarly());
  // The only match was written after the scan was stopped.
  EXPECT_EQ(query.LoadedCount(), 0);

  query.Open();
  while (query.Loading()) QCoreApplication::processEvents();
  EXPECT_FALSE(query.StoppedEarly());
  // The next id after the 5000 rows of the fixture and the 60000 added here.
  EXPECT_EQ(Ids(query), std::vector<qint64>{65001});
}

TEST_F(SlicedListTest, WhatNeedsEveryRowReadsTheRestFirst) {
  // `act` is done while the list is still loading, and `ids` is what the list holds once it is
  // complete.
  struct Case {
    const char* name;
    std::function<void(Query&, Connection&)> act;
    std::vector<qint64> ids;  // the list afterwards
  };
  std::vector<qint64> withoutFirst = Range(2, 5000);
  const std::vector<Case> cases{
      {"counting", [](Query& q, Connection&) { EXPECT_EQ(q.RecordCount(), 5000); }, Range(1, 5000)},
      {"moving past the rows read",
       [](Query& q, Connection&) {
         // Position 4999 is the last row and not read yet, so the move has to bring in the rows
         // before it as well.
         q.MoveTo(4999);
         EXPECT_EQ(q.Value("id").toLongLong(), 5000);
       },
       Range(1, 5000)},
      // The write must not run under the open read: the list is the one read before it.
      {"a write on the same connection",
       [](Query&, Connection& c) {
         Command command(c);
         // Takes id 1 out of the live rows, yet it stays in the expected list, which was read to
         // its end before the write.
         command.SetCommandText("UPDATE [table] SET dele=false WHERE id=1");
         command.Execute();
       },
       Range(1, 5000)},
      {"deleting the current row", [](Query& q, Connection&) { q.Delete(); }, withoutFirst},
  };
  for (const Case& c : cases) {
    // Undoes the earlier cases: row 1 is made live again here and put back by the next line if it
    // is gone. OR IGNORE passes over that insert when the row exists.
    file.Exec("DELETE FROM [table] WHERE id>5000; UPDATE [table] SET dele=true");
    file.Exec("INSERT OR IGNORE INTO [table](id, nameitem) VALUES(1, 'T1')");
    OpenLive();
    ASSERT_TRUE(query.Loading()) << c.name;
    c.act(query, connection);
    // Whatever the case did, the rest of the list has been read by the time it returns, without a
    // turn of the event loop.
    EXPECT_FALSE(query.Loading()) << c.name;
    EXPECT_EQ(Ids(query), c.ids) << c.name;
  }
}

}  // namespace
}  // namespace velmora::db

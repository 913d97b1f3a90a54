/*
 * Tests the bound memo, edit and grid against a query on the fixture's catalogue, then the guard
 * and the prompts that report errors. A control test adds articles, builds its control on the
 * shared DataSource and only then opens the list, so the control also has to follow the query from
 * closed to open. Changes go through Edit and Post, and Scalar reads the table with a statement of
 * its own, so a check does not rest on what the control shows. Rows count from 0 in MoveTo and
 * RecNo, while ids start at 1.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <stdexcept>
#include <utility>

#include "platform/engine/Connection.h"
#include "platform/engine/DataSource.h"
#include "platform/engine/Query.h"
#include "platform/testing/CatalogueTest.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Guarded.h"
#include "table/ArticleTable.h"

using velmora::db::Connection;
using velmora::db::DataSource;
using velmora::db::Query;
using velmora::testing::PromptKind;
using velmora::ui::DBEdit;
using velmora::ui::DBGrid;
using velmora::ui::DBMemo;

namespace {

const QString kTitle = QStringLiteral("Название статьи");

// A live list with bound controls over the fixture's catalogue.
class BoundControlsTest : public velmora::testing::CatalogueTest {
 protected:
  void OpenList() {
    // The statement is set on each call, so a test that ran another one gets the list back by
    // calling this again.
    query.SetSQL(velmora::table::LiveListStatement());
    query.Open();
  }

  // The order matters: the query is built from the connection and the source from the query, and
  // they are destroyed the other way round.
  Connection connection{velmora::table::kDatabaseFile};
  Query query{connection};
  DataSource source{query};
};

// The widget's plain text has bare line feeds, so the stored mix of line ends cannot be rebuilt
// from it. Text() has to give back the original as long as nobody edits, and posting another field
// must not rewrite this one.
TEST_F(BoundControlsTest, MemoHandsBackTheStoredTextUnlessEdited) {
  const QString stored = QStringLiteral("first\r\nsecond\r\n\r\nlast\rlone");
  const qint64 id = AddArticle(QStringLiteral("Text"), stored);
  const qint64 empty = AddArticle(QStringLiteral("Null"));
  DBMemo memo(source, QStringLiteral("item"));
  OpenList();

  EXPECT_EQ(memo.Text(), stored);
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("first\nsecond\n\nlast\nlone"));
  // The lone CR ends a line too, and the blank line counts: first, second, blank, last, lone.
  EXPECT_EQ(memo.LineCount(), 5);
  query.Edit();
  query.SetValue(kTitle, QStringLiteral("Retitled"));
  query.Post();
  EXPECT_EQ(Scalar(QStringLiteral("select item from [table] where id = %1").arg(id)), stored);

  query.MoveTo(1);
  EXPECT_TRUE(memo.Text().isEmpty());
  // This article was added without a text. Posting it unedited must not put an empty string there,
  // so Scalar still gives an invalid value.
  query.Edit();
  query.Post();
  EXPECT_FALSE(
      Scalar(QStringLiteral("select item from [table] where id = %1").arg(empty)).isValid());

  // Typed text is stored with CR LF line ends.
  query.MoveTo(0);
  query.Edit();
  memo.setPlainText(QStringLiteral("one\ntwo"));
  EXPECT_EQ(memo.Text(), QStringLiteral("one\r\ntwo"));
  query.Post();
  EXPECT_EQ(Scalar(QStringLiteral("select item from [table] where id = %1").arg(id)),
            QStringLiteral("one\r\ntwo"));
}

// Setting a text widget's whole text sends its cursor to the start. The cursor position therefore
// shows whether a post needlessly loaded the same text again.
TEST_F(BoundControlsTest, MemoKeepsItsPlaceWhenAPostStoresWhatItShows) {
  AddArticle(QStringLiteral("Typed"), QStringLiteral("old"));
  AddArticle(QStringLiteral("Other"), QStringLiteral("other"));
  DBMemo memo(source, QStringLiteral("item"));
  OpenList();
  query.Edit();
  memo.setPlainText(QStringLiteral("one\ntwo\nthree"));
  QTextCursor cursor = memo.textCursor();
  // The line break counts as one character, so 5 lies between the "t" and the "w" of "two".
  cursor.setPosition(5);
  memo.setTextCursor(cursor);
  query.Post();
  EXPECT_EQ(memo.textCursor().position(), 5);
  EXPECT_EQ(memo.Text(), QStringLiteral("one\r\ntwo\r\nthree"));

  memo.SetLines({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
  cursor.setPosition(3);
  memo.setTextCursor(cursor);
  // An edit with no change of its own must leave the cursor alone as well.
  query.Edit();
  query.Post();
  EXPECT_EQ(memo.textCursor().position(), 3);

  // Keeping the place must not go so far as to keep the old text: another row brings its own.
  query.MoveTo(1);
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("other"));
}

TEST_F(BoundControlsTest, MemoLinesAndLineCount) {
  AddArticle(QStringLiteral("Lines"), QString());
  DBMemo memo(source, QStringLiteral("spisfiles"));
  OpenList();
  EXPECT_EQ(memo.LineCount(), 0);

  // Each line is written with a CR LF after it, the last one included, yet that final line end
  // adds no line to the count: the third case has three line ends and counts 3. No lines give an
  // empty text and a count of 0.
  const struct {
    QStringList lines;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{"a.txt"}, "a.txt\r\n"},
      {{"a.txt", "", "dir\\b.txt"}, "a.txt\r\n\r\ndir\\b.txt\r\n"},
  };
  for (const auto& [lines, text] : cases) {
    memo.SetLines(lines);
    EXPECT_EQ(memo.Text(), QString::fromUtf8(text));
    EXPECT_EQ(memo.LineCount(), lines.size());
  }
  query.Edit();
  memo.SetLines({QStringLiteral("x"), QStringLiteral("y")});
  // Another field changing keeps the pending lines.
  query.SetValue(kTitle, QStringLiteral("Retitled"));
  EXPECT_EQ(memo.Text(), QStringLiteral("x\r\ny\r\n"));
  query.Post();
  // The pending lines must also reach the table, not just stay on show.
  EXPECT_EQ(Scalar("select spisfiles from [table]"), QStringLiteral("x\r\ny\r\n"));
}

TEST_F(BoundControlsTest, EditShowsLimitsAndHandsOverItsField) {
  AddArticle(QStringLiteral("Первая"));
  AddArticle(QStringLiteral("Second"));
  DBEdit title(source, kTitle);
  DBEdit id(source, QStringLiteral("id"));
  // The edit is bound while the query is still closed, so it has nothing to show.
  EXPECT_TRUE(title.text().isEmpty());
  OpenList();
  EXPECT_EQ(title.text(), QStringLiteral("Первая"));
  // The test sets no limit itself, so the 255 has to come with the bound field.
  EXPECT_EQ(title.maxLength(), 255);
  EXPECT_EQ(id.text(), "1");

  query.MoveTo(1);
  EXPECT_EQ(title.text(), "Second");
  query.Edit();
  title.setText(QStringLiteral("Изменена"));
  // A change to another field during the same edit must not bring the stored title back over the
  // one not yet posted.
  query.SetValue(QStringLiteral("item"), QStringLiteral("body"));
  EXPECT_EQ(title.text(), QStringLiteral("Изменена"));
  query.Post();
  EXPECT_EQ(Scalar("select nameitem from [table] where id = 2"), QStringLiteral("Изменена"));
  // The first row is read as well, to show that the post wrote to the current row alone.
  EXPECT_EQ(Scalar("select nameitem from [table] where id = 1"), QStringLiteral("Первая"));

  // Cancel drops a typed text; the edit shows the row again.
  query.Edit();
  title.setText(QStringLiteral("dropped"));
  query.Cancel();
  EXPECT_EQ(title.text(), QStringLiteral("Изменена"));

  // Closing the query has to empty the edits, or they would go on showing a row that is no longer
  // there.
  query.Close();
  EXPECT_TRUE(title.text().isEmpty());
  EXPECT_TRUE(id.text().isEmpty());
}

// Checks the link between grid and query in both directions, then typing, then deletion with its
// question. The grid has no columns until the query opens and loses them again when it closes.
TEST_F(BoundControlsTest, GridFollowsTheCurrentRowBothWaysAndDeletesOnCtrlDelete) {
  AddArticle(QStringLiteral("one"), QStringLiteral("long body"));
  AddArticle(QStringLiteral("two"));
  AddArticle(QStringLiteral("three"));
  DBGrid grid(source);
  EXPECT_EQ(grid.ColumnCount(), 0);
  OpenList();
  ASSERT_EQ(grid.ColumnCount(), 6);
  EXPECT_EQ(grid.model()->rowCount(), 3);
  EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal).toString(), kTitle);
  EXPECT_EQ(grid.model()->data(grid.model()->index(2, 1)).toString(), "three");
  EXPECT_EQ(grid.currentIndex().row(), 0);

  // Selecting in the grid moves the query; the MoveTo after it has to move the grid's current row
  // and its selection.
  grid.selectRow(2);
  EXPECT_EQ(query.RecNo(), 2);
  query.MoveTo(1);
  EXPECT_EQ(grid.currentIndex().row(), 1);
  EXPECT_TRUE(grid.selectionModel()->isRowSelected(1));

  QSignalSpy keys(&grid, &DBGrid::KeyPress);
  QTest::keyClick(&grid, Qt::Key_X);
  QTest::keyClick(&grid, Qt::Key_Return);
  QTest::keyClick(&grid, Qt::Key_Down);
  // Three keys are pressed but two signals expected: the arrow key moves the row and is not
  // reported. Return arrives as character 13.
  ASSERT_EQ(keys.size(), 2);
  EXPECT_EQ(keys[0][0].value<QChar>(), QChar(u'x'));
  EXPECT_EQ(keys[1][0].value<QChar>(), QChar(13));

  // Goes back to "two" whatever row the arrow key left current.
  query.MoveTo(1);
  // The first question is answered no and the count stays 3; the second is answered yes and "two"
  // is gone.
  prompts.confirmAnswers = {false, true};
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(Scalar("select count(*) from [table]"), 3);
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(prompts.Texts(PromptKind::Confirm), (QStringList{"Delete record?", "Delete record?"}));
  EXPECT_EQ(Scalar("select count(*) from [table] where nameitem = 'two'"), 0);
  EXPECT_EQ(grid.model()->rowCount(), 2);
  // Which row becomes current after the deletion is left open; the grid and the query only have to
  // agree on it.
  EXPECT_EQ(grid.currentIndex().row(), query.RecNo());

  // Nothing to delete in an empty or closed list: nothing is asked.
  query.Close();
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(grid.ColumnCount(), 0);
  EXPECT_EQ(prompts.Count(PromptKind::Confirm), 2);
}

// A click on a heading is only reported. The grid neither sorts nor marks anything by itself;
// whoever handles the click does so and calls SetSortMark.
TEST_F(BoundControlsTest, GridTellsAHeadingClickAndShowsOnlyTheSortMarkItIsGiven) {
  AddArticle(QStringLiteral("b"));
  AddArticle(QStringLiteral("a"));
  DBGrid grid(source);
  grid.resize(500, 200);
  // The click helper uses the header's section positions and viewport, so the grid is given a size
  // and shown first.
  grid.show();
  OpenList();
  QHeaderView* header = grid.horizontalHeader();
  QSignalSpy clicks(&grid, &DBGrid::TitleClick);
  const auto click = [&](int section) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
  };
  click(1);
  ASSERT_EQ(clicks.size(), 1);
  EXPECT_EQ(clicks[0][0].toString(), kTitle);
  EXPECT_FALSE(header->isSortIndicatorShown());
  // The rows keep the order they were added in, "b" before "a", so the click did not sort them.
  EXPECT_EQ(grid.model()->data(grid.model()->index(0, 1)).toString(), "b");

  grid.SetSortMark(kTitle, Qt::DescendingOrder);
  // The mark stands on the title, column 1, and has to stay there although the click falls on
  // column 0.
  click(0);
  ASSERT_EQ(clicks.size(), 2);
  EXPECT_EQ(clicks[1][0].toString(), "id");
  // A header can hold a section number even while its arrow is hidden, so a hidden arrow is
  // reported as -1 to tell it from a real column.
  const auto mark = [&] {
    return header->isSortIndicatorShown()
               ? std::make_pair(header->sortIndicatorSection(), header->sortIndicatorOrder())
               : std::make_pair(-1, Qt::AscendingOrder);
  };
  EXPECT_EQ(mark(), std::make_pair(1, Qt::DescendingOrder));
  // Kept while the list's fields are the same, gone with them.
  OpenList();
  EXPECT_EQ(mark(), std::make_pair(1, Qt::DescendingOrder));
  // This list has no title column, so the mark has nowhere to stand. It returns with the full
  // list, which shows that the grid remembers the field rather than dropping it.
  query.SetSQL(QStringLiteral("select id from [table]"));
  query.Open();
  EXPECT_EQ(mark().first, -1);
  OpenList();
  EXPECT_EQ(mark(), std::make_pair(1, Qt::DescendingOrder));
  // An empty field name takes the mark away.
  grid.SetSortMark({});
  EXPECT_EQ(mark().first, -1);
}

// Inserts enough rows that opening the list does not read them all at once; the rest come in while
// the event loop turns.
TEST_F(BoundControlsTest, GridGrowsAsALongListIsReadAndKeepsItsPlace) {
  Exec(QStringLiteral(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO [table](nameitem) SELECT 'T' || i FROM n"));
  DBGrid grid(source);
  OpenList();
  // Without this the test would prove nothing: a list read whole at opening could not grow.
  ASSERT_TRUE(query.Loading());
  const int first = grid.model()->rowCount();
  EXPECT_LT(first, 3000);
  // Chosen while rows are still arriving. Both the grid and the query must be on row 5 at the end,
  // so the added rows may not reset the selection.
  grid.selectRow(5);
  QSignalSpy rows(grid.model(), &QAbstractItemModel::rowsInserted);
  while (query.Loading()) QCoreApplication::processEvents();
  EXPECT_GE(rows.size(), 1);
  EXPECT_EQ(grid.model()->rowCount(), 3000);
  // Rows count from 0 and the titles from 1, so the last index, 2999, holds T3000.
  EXPECT_EQ(grid.model()->data(grid.model()->index(2999, 1)).toString(), "T3000");
  EXPECT_EQ(grid.currentIndex().row(), 5);
  EXPECT_EQ(query.RecNo(), 5);
}

// RunGuarded returns false when the call throws and true when it runs to the end. A thrown value
// that is not a std::exception, like the 42, carries no message, so its error text is expected to
// be empty.
TEST_F(BoundControlsTest, GuardedShowsTheMessageAndSkipsTheRest) {
  bool rest = false;
  EXPECT_FALSE(velmora::ui::RunGuarded([&] {
    throw std::runtime_error("Не удалось: items.mdb");
    rest = true;
  }));
  EXPECT_FALSE(velmora::ui::RunGuarded([] { throw 42; }));
  EXPECT_TRUE(velmora::ui::RunGuarded([] {}));
  // Guarded returns a callable that accepts arguments and drops them, so a function without
  // parameters can be connected to a signal that has some.
  velmora::ui::Guarded([] { throw std::logic_error("from a signal"); })(1, "ignored");
  EXPECT_FALSE(rest);
  EXPECT_EQ(prompts.Texts(PromptKind::Error),
            (QStringList{QStringLiteral("Не удалось: items.mdb"), QString(), "from a signal"}));
}

// The summary names the catalogue file but shows no SQL; the unknown column and the statement
// belong in the details, where they help to find the cause.
TEST_F(BoundControlsTest, AnEngineRefusalShowsItsSummaryWithTheDatabasesWordsUnderTheDetails) {
  query.SetSQL(QStringLiteral("select nosuch from [table]"));
  EXPECT_FALSE(velmora::ui::RunGuarded([&] { query.Open(); }));
  ASSERT_EQ(prompts.records.size(), 1u);
  const velmora::testing::PromptRecord& shown = prompts.records.front();
  EXPECT_EQ(shown.kind, PromptKind::Error);
  EXPECT_TRUE(shown.text.contains(QStringLiteral("items.mdb"))) << shown.text.toStdString();
  EXPECT_FALSE(shown.text.contains(QStringLiteral("select"))) << shown.text.toStdString();
  EXPECT_TRUE(shown.details.contains(QStringLiteral("nosuch"))) << shown.details.toStdString();
  EXPECT_TRUE(shown.details.contains(QStringLiteral("select nosuch")));
}

// A PromptsScope puts its prompts in place of the current ones until it ends. The second message
// has to reach the fixture's prompts again, and neither set may see the other's text.
TEST_F(BoundControlsTest, PromptsScopesNest) {
  velmora::testing::ScriptedPrompts inner;
  {
    const velmora::ui::PromptsScope scope(inner);
    velmora::ui::CurrentPrompts().Message("inner");
  }
  velmora::ui::CurrentPrompts().Message("outer");
  EXPECT_EQ(inner.Texts(PromptKind::Message), QStringList{"inner"});
  EXPECT_EQ(prompts.Texts(PromptKind::Message), QStringList{"outer"});
}

}  // namespace

/*
 * Checks how clicks on a list's headings order it, running one script against a file and again
 * against a server database. Articles are added before the window starts; the test then clicks
 * headings and compares titles, ids and the heading's mark with lists worked out by hand. The
 * steps build on one another: the direction one click leaves decides what the next gives, and the
 * title order is carried through an add, a search, a change of tabs, a delete and a restore.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <utility>

#include "catalogue/tests/CatalogueWindowTest.h"

namespace {

// The catalogue window on a file or a database of the test server, its lists sorted by clicks on
// their headings.
class ListSortTest : public CatalogueWindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool UsesServer() const override { return GetParam(); }

  // The header's viewport is the widget that receives the mouse events. The point lies 5 pixels
  // inside the section's left edge, in viewport coordinates, so the header's scroll offset is
  // already counted.
  static void ClickHeading(velmora::ui::DBGrid* grid, int section) {
    QHeaderView* header = grid->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
  }

  // The section and direction the heading shows; -1 for none.
  static std::pair<int, Qt::SortOrder> Mark(velmora::ui::DBGrid* grid) {
    const QHeaderView* header = grid->horizontalHeader();
    // A section can be set while the indicator is hidden, so both are checked. The order returned
    // with -1 is a filler; callers then compare only the first member.
    if (!header->isSortIndicatorShown() || header->sortIndicatorSection() < 0) {
      return {-1, Qt::AscendingOrder};
    }
    return {header->sortIndicatorSection(), header->sortIndicatorOrder()};
  }

  static QStringList Reversed(const QStringList& titles) {
    return {titles.rbegin(), titles.rend()};
  }

  static QStringList Ids(const velmora::ui::DBGrid* grid) {
    QStringList ids;
    const QAbstractItemModel& model = *grid->model();
    for (int row = 0; row < model.rowCount(); ++row)
      ids << model.data(model.index(row, 0)).toString();
    return ids;
  }
};

// The names make the two runs end in /File and /Server.
INSTANTIATE_TEST_SUITE_P(Backends, ListSortTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& backend) {
                           return backend.param ? "Server" : "File";
                         });

TEST_P(ListSortTest, HeadingClicksSortEitherWayAndTheOrderOutlivesAddSearchAndTabs) {
  for (const char* title : {"яблоко", "Ёлка", "apple", "ежевика", "Жук", "Banana", "ёж", "Еж"}) {
    AddArticle(QString::fromUtf8(title));
  }
  // The false puts these two in the recycle bin. They take ids 9 and 10, so the next article added
  // gets 11.
  AddArticle(QStringLiteral("Арбуз"), std::nullopt, false);
  AddArticle(QStringLiteral("Яблоня"), std::nullopt, false);
  Start();
  velmora::ui::DBGrid* grid = Form1().DBGrid1;
  EXPECT_EQ(Mark(grid).first, -1);
  EXPECT_EQ(Ids(grid), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));

  // Case ignored, Ё among the Е (ties by id), Latin before Cyrillic.
  const QStringList byTitle{"apple", "Banana", "ёж", "Еж", "ежевика", "Ёлка", "Жук", "яблоко"};
  ClickHeading(grid, 1);
  EXPECT_EQ(Titles(grid), byTitle);
  EXPECT_EQ(Mark(grid), std::make_pair(1, Qt::AscendingOrder));
  EXPECT_EQ(Form1().ADOQuery1->RecNo(), 0);
  EXPECT_EQ(grid->currentIndex().row(), 0);
  ClickHeading(grid, 1);
  EXPECT_EQ(Titles(grid), Reversed(byTitle));
  EXPECT_EQ(Mark(grid), std::make_pair(1, Qt::DescendingOrder));
  ClickHeading(grid, 0);
  EXPECT_EQ(Ids(grid), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(Mark(grid), std::make_pair(0, Qt::AscendingOrder));
  ClickHeading(grid, 0);
  EXPECT_EQ(Ids(grid), QStringList({"8", "7", "6", "5", "4", "3", "2", "1"}));
  EXPECT_EQ(grid->columnWidth(0), 270);
  EXPECT_TRUE(grid->isColumnHidden(2));

  // A new article lands in its place.
  ClickHeading(grid, 1);
  QTest::mouseClick(Form1().SpeedButton1, Qt::LeftButton);
  QStringList withNew = byTitle;
  // Н sorts after Ж and before я, so the new title goes to index 7, between "Жук" and "яблоко".
  withNew.insert(7, QStringLiteral("Новая статья"));
  EXPECT_EQ(Titles(grid), withNew);
  EXPECT_EQ(Form1().ADOQuery1->RecNo(), 0);

  // The search in force is sorted too, and the plain list again after the tabs.
  Form1().Edit1->setText(QStringLiteral("ж"));
  QTest::mouseClick(Form1().Button1, Qt::LeftButton);
  AwaitSearch();
  EXPECT_EQ(Titles(grid), QStringList({"ёж", "Еж", "ежевика", "Жук"}));
  // The search came up ascending, so this click turns it round. The tie turns too: "Еж" (8) now
  // precedes "ёж" (7).
  ClickHeading(grid, 1);
  AwaitSearch();
  EXPECT_EQ(Titles(grid), QStringList({"Жук", "ежевика", "Еж", "ёж"}));
  Form1().PageControl1->setCurrentIndex(1);
  // The recycle bin keeps its own order.
  EXPECT_EQ(Mark(Form1().DBGrid2).first, -1);
  ClickHeading(Form1().DBGrid2, 1);
  ClickHeading(Form1().DBGrid2, 1);
  EXPECT_EQ(Titles(Form1().DBGrid2), QStringList({"Яблоня", "Арбуз"}));
  Form1().PageControl1->setCurrentIndex(0);
  EXPECT_EQ(Titles(grid), Reversed(withNew));
  EXPECT_EQ(Mark(grid), std::make_pair(1, Qt::DescendingOrder));

  // A deleted article goes to the recycle bin, in its place there; restored, back here.
  prompts.confirmAnswers = {true, true};
  // In descending order "яблоко" is row 0 and the new article row 1.
  Form1().ADOQuery1->MoveTo(1);
  ASSERT_EQ(Form1().DBEdit1->text(), QStringLiteral("11"));
  QTest::mouseClick(Form1().SpeedButton2, Qt::LeftButton);
  // Takes the new title out again, which leaves the same list as byTitle.
  withNew.removeAt(7);
  EXPECT_EQ(Titles(grid), Reversed(withNew));
  Form1().PageControl1->setCurrentIndex(1);
  EXPECT_EQ(Titles(Form1().DBGrid2), QStringList({"Яблоня", "Новая статья", "Арбуз"}));
  Form1().ADOQuery2->MoveTo(1);
  QTest::mouseClick(Form1().SpeedButton5, Qt::LeftButton);
  EXPECT_EQ(Titles(Form1().DBGrid2), QStringList({"Яблоня", "Арбуз"}));
  EXPECT_EQ(Mark(Form1().DBGrid2), std::make_pair(1, Qt::DescendingOrder));
}

}  // namespace

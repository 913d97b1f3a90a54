/*
 * Works the real catalogue window through its buttons, keys and handlers, and compares what the
 * grids show, what the database holds and what the user was asked or told. A test adds its rows
 * first, calls Start(), queues the answers to coming questions and then acts; Titles() reads a
 * grid while Scalar() reads the stored rows, since the two may differ. Each grid keeps a snapshot,
 * and selecting a tab reads that tab's list again. The article window is modal, so it is examined
 * through WithArticleWindow(). MissingCatalogueTest starts without a catalogue and covers
 * creating, refusing and upgrading one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "attach/TForm3.h"
#include "attach/TForm4.h"
#include "catalogue/tests/CatalogueWindowTest.h"
#include "platform/ui/Widgets.h"
#include "save/TForm5.h"
#include "table/tests/OlderCatalogues.h"
#include "version/Version.h"

using velmora::db::DataSetState;
using velmora::testing::PromptKind;

namespace {

// The title the program gives to an article made with the add button.
const QString kNew = QStringLiteral("Новая статья");

// Reads in binary mode, so that two results can be compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

TEST_F(CatalogueWindowTest, StartsWithFiveWindowsAndTheCatalogueWindowLaidOut) {
  AddArticle(QStringLiteral("First"), QStringLiteral("body"));
  // The last argument false puts the row in the recycle bin. In the table, dele is true for a live
  // article and false for a binned one.
  AddArticle(QStringLiteral("In the bin"), std::nullopt, false);
  Start();

  TForm1& form = Form1();
  EXPECT_EQ(form.objectName(), "Form1");
  EXPECT_EQ(Form2().objectName(), "Form2");
  // Start() must come back with no modal window open, or the user would be kept from the catalogue
  // window.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(Form2().isVisible());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Velmora версия 0.2"));
  // The designed size, unless the screen is smaller.
  EXPECT_EQ(form.size(), velmora::ui::FitOnScreen(form, QSize(856, 622)));
  EXPECT_EQ(form.N1->text(), QStringLiteral("О программе"));
  EXPECT_TRUE(form.menuBar()->actions().contains(form.N1));

  ASSERT_EQ(form.PageControl1->count(), 2);
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);
  EXPECT_EQ(form.PageControl1->tabText(0), QStringLiteral("Статьи"));
  EXPECT_EQ(form.PageControl1->tabText(1), QStringLiteral("Корзина"));
  EXPECT_FALSE(form.PageControl1->tabIcon(0).isNull());
  EXPECT_FALSE(form.PageControl1->tabIcon(1).isNull());

  // Caption and hint are listed apart because they differ for two of the buttons, SpeedButton3 and
  // SpeedButton4.
  const struct {
    QToolButton* button;
    const char* caption;
    const char* hint;
  } buttons[] = {
      {form.SpeedButton1, "Добавить статью", "Добавить статью"},
      {form.SpeedButton2, "Удалить статью", "Удалить статью"},
      {form.SpeedButton3, "Изменить статью", "изменить статью"},
      {form.SpeedButton4, "Посмотреть статью", "Рассмотреть статью"},
      {form.SpeedButton5, "Восстановить статью", "Восстановить статью"},
  };
  for (const auto& [button, caption, hint] : buttons) {
    SCOPED_TRACE(caption);
    EXPECT_EQ(button->text(), QString::fromUtf8(caption));
    EXPECT_EQ(button->toolTip(), QString::fromUtf8(hint));
    EXPECT_TRUE(button->autoRaise());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_FALSE(button->icon().isNull());
  }
  // isHidden() asks about the edit itself; isVisible() would also be false just because a parent,
  // such as a page that is not selected, is not on screen.
  for (const QWidget* edit : {form.DBEdit1, form.DBEdit2, form.DBEdit3}) {
    EXPECT_TRUE(edit->isHidden());
  }
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (velmora::ui::DBGrid* grid : {form.DBGrid1, form.DBGrid2}) {
    // The family alone is compared, which leaves the size of the font free.
    EXPECT_EQ(grid->font().family(), fixed.family());
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
  }
  // Both lists are open on their snapshot, the id edits follow the current rows.
  EXPECT_EQ(Titles(form.DBGrid1), QStringList{"First"});
  EXPECT_EQ(Titles(form.DBGrid2), QStringList{"In the bin"});
  // The edit is bound to the bin's query, so it shows the title of that list's current row without
  // any selection.
  EXPECT_EQ(form.DBEdit3->text(), "In the bin");
  EXPECT_TRUE(prompts.records.empty());
}

TEST_F(CatalogueWindowTest, AddInsertsNewArticleAndMakesTheFirstRowCurrent) {
  AddArticle(QStringLiteral("Older"));
  Start();
  Form1().ADOQuery1->MoveTo(0);

  QTest::mouseClick(Form1().SpeedButton1, Qt::LeftButton);

  // The new article is listed after the older one, yet the first row becomes current, in the query
  // and in the grid alike.
  EXPECT_EQ(Titles(Form1().DBGrid1), (QStringList{"Older", kNew}));
  EXPECT_EQ(Form1().ADOQuery1->RecNo(), 0);
  EXPECT_EQ(Form1().DBGrid1->currentIndex().row(), 0);
  EXPECT_FALSE(Form2().isVisible());
  EXPECT_TRUE(prompts.records.empty());
  // The new row is live, and its text and file columns are null, not empty strings.
  EXPECT_EQ(Scalar("select count(*) from [table] where nameitem = 'Новая статья' and dele and "
                   "item is null and file is null and spisfiles is null"),
            1);
}

TEST_F(CatalogueWindowTest, DeleteAsksWithIdAndTitleAndMovesToTheRecycleBin) {
  const qint64 first = AddArticle(QStringLiteral("Первая"));
  AddArticle(QStringLiteral("Second"));
  AddArticle(QStringLiteral("Already binned"), std::nullopt, false);
  Start();
  const QString question =
      QStringLiteral("Вы уверены что хотите удалить статью [%1) Первая]").arg(first);

  prompts.confirmAnswers = {false};
  // The handler is called directly for the refusal and reached through a real click for the
  // consent below, so both ways in are covered.
  Form1().Button4Click();
  EXPECT_EQ(prompts.Texts(PromptKind::Confirm), QStringList{question});
  EXPECT_EQ(Titles(Form1().DBGrid1), (QStringList{"Первая", "Second"}));
  // Two of the three rows are live; the No has changed neither the grid nor the table.
  EXPECT_EQ(Scalar("select count(*) from [table] where dele"), 2);

  prompts.confirmAnswers = {true};
  QTest::mouseClick(Form1().SpeedButton2, Qt::LeftButton);
  // The count runs over the whole test: one question from the refused attempt and one from this
  // click.
  EXPECT_EQ(prompts.Count(PromptKind::Confirm), 2);
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{"Second"});
  // The row is still in the table, with its flag turned to 0; that is all the recycle bin is.
  EXPECT_EQ(Scalar(QStringLiteral("select dele from [table] where id = %1").arg(first)), 0);
  // The recycle bin keeps its snapshot until its tab is selected.
  EXPECT_EQ(Titles(Form1().DBGrid2), QStringList{"Already binned"});
  // Going from tab 0 to tab 1 is a change of page, which makes the window read the bin again.
  // «Первая» then comes first, as it was added before the other row.
  Form1().PageControl1->setCurrentIndex(1);
  EXPECT_EQ(Titles(Form1().DBGrid2), (QStringList{"Первая", "Already binned"}));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

TEST_F(CatalogueWindowTest, EmptyTitleKeepsTheQuestionPunctuation) {
  const qint64 id = AddArticle(QString());
  // Added straight after the live row, so its id is the next one, which the second expected
  // question uses as id + 1.
  AddArticle(QString(), std::nullopt, false);
  Start();
  // Two refusals, one for deleting and one for restoring, so both rows stay where they are.
  prompts.confirmAnswers = {false, false};
  Form1().Button4Click();
  Form1().Button10Click();
  EXPECT_EQ(prompts.Texts(PromptKind::Confirm),
            (QStringList{
                QStringLiteral("Вы уверены что хотите удалить статью [%1) ]").arg(id),
                QStringLiteral("Вы уверены что хотите восстановить статью [%1) ]").arg(id + 1)}));
}

TEST_F(CatalogueWindowTest, DeleteAndRestoreWithoutCurrentRowAskNothing) {
  AddArticle(QStringLiteral("Live one"));
  Start();
  // The bin's handler must look at the bin's own current row; taking the live one would ask about
  // the wrong article.
  Form1().Button10Click();  // the bin is empty, the live list is not
  EXPECT_TRUE(prompts.records.empty());

  // One answer is enough for the two deletions below, because the second finds no row and asks
  // nothing.
  prompts.confirmAnswers = {true};
  Form1().Button4Click();
  ASSERT_TRUE(Form1().ADOQuery1->IsEmpty());
  Form1().Button4Click();  // now the live list is empty
  EXPECT_EQ(prompts.Count(PromptKind::Confirm), 1);
  // Deleting moved the article to the bin, so the table still holds its one row.
  EXPECT_EQ(Scalar("select count(*) from [table]"), 1);
}

TEST_F(CatalogueWindowTest, RestoreWorksWithAnEmptyLiveListAndShowsOnTheArticlesTab) {
  const qint64 id = AddArticle(QStringLiteral("Восстановимая"), QStringLiteral("text"), false);
  AddArticle(QStringLiteral("Stays binned"), std::nullopt, false);
  Start();
  Form1().PageControl1->setCurrentIndex(1);
  // With the live list empty, the restore has no row there to lean on and must take its article
  // from the second query.
  ASSERT_TRUE(Form1().ADOQuery1->IsEmpty());

  prompts.confirmAnswers = {false};
  QTest::mouseClick(Form1().SpeedButton5, Qt::LeftButton);
  EXPECT_EQ(Titles(Form1().DBGrid2), (QStringList{"Восстановимая", "Stays binned"}));

  prompts.confirmAnswers = {true};
  Form1().Button10Click();
  // last() skips the question recorded by the refused attempt, which had the same text.
  EXPECT_EQ(
      prompts.Texts(PromptKind::Confirm).last(),
      QStringLiteral("Вы уверены что хотите восстановить статью [%1) Восстановимая]").arg(id));
  EXPECT_EQ(Titles(Form1().DBGrid2), QStringList{"Stays binned"});
  // The live list is re-read only when its tab is selected.
  EXPECT_TRUE(Form1().ADOQuery1->IsEmpty());
  Form1().PageControl1->setCurrentIndex(0);
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{"Восстановимая"});
  // The text comes back with the article, since restoring changes the flag and leaves the content.
  EXPECT_EQ(Scalar(QStringLiteral("select item from [table] where id = %1").arg(id)), "text");
}

TEST_F(CatalogueWindowTest, ViewAndEditPutTheArticleWindowInTheirModes) {
  AddArticle(QStringLiteral("Readable"), QStringLiteral("Body"));
  Start();

  // The handler does not return while the article window is open, so the state is recorded from
  // inside and looked at afterwards.
  const auto view = WithArticleWindow([&] { Form1().Button6Click(); });
  ASSERT_TRUE(view);
  EXPECT_EQ(view->caption, QStringLiteral("Расматрение статьи"));
  EXPECT_TRUE(view->titleReadOnly);
  EXPECT_TRUE(view->textReadOnly);
  EXPECT_EQ(view->titleColour, velmora::ui::ButtonFaceColor());
  EXPECT_EQ(view->textColour, velmora::ui::ButtonFaceColor());
  // The two buttons swap between the modes: viewing offers saving and no attaching, editing offers
  // attaching and no saving.
  EXPECT_FALSE(view->attachEnabled);
  EXPECT_TRUE(view->saveEnabled);
  // Viewing leaves the query in Browse, while editing puts it in Edit for as long as the window is
  // open.
  EXPECT_EQ(view->state, DataSetState::Browse);
  EXPECT_EQ(view->title, "Readable");

  const auto edit = WithArticleWindow([&] { Form1().Button5Click(); });
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->caption, QStringLiteral("Изменение(редактирование статьи)"));
  EXPECT_FALSE(edit->titleReadOnly);
  EXPECT_FALSE(edit->textReadOnly);
  EXPECT_EQ(edit->titleColour, velmora::ui::WindowColor());
  EXPECT_EQ(edit->textColour, velmora::ui::WindowColor());
  EXPECT_TRUE(edit->attachEnabled);
  EXPECT_FALSE(edit->saveEnabled);
  EXPECT_EQ(edit->state, DataSetState::Edit);

  // View again after edit: the colours of the earlier showing do not stay.
  const auto again = WithArticleWindow([&] { Form1().Button6Click(); });
  ASSERT_TRUE(again);
  // The same window object serves both modes, so each showing has to set colours and read-only
  // flags afresh.
  EXPECT_EQ(again->textColour, velmora::ui::ButtonFaceColor());
  EXPECT_TRUE(again->textReadOnly);
  EXPECT_TRUE(prompts.records.empty());
}

TEST_F(CatalogueWindowTest, EditOnAnEmptyListStoresANewLiveArticle) {
  Start();
  // The title is typed through the second function, which runs after the state has been recorded
  // and before the window is closed.
  const auto edit =
      WithArticleWindow([&] { QTest::mouseClick(Form1().SpeedButton3, Qt::LeftButton); },
                        [&] { Form2().DBEdit1->setText(QStringLiteral("Typed")); });
  ASSERT_TRUE(edit);
  // With no row to edit, the query goes into Insert instead of Edit.
  EXPECT_EQ(edit->state, DataSetState::Insert);
  // Closing the window is what stores the row. It is live, so it also turns up in the list, and no
  // question was asked on the way.
  EXPECT_EQ(Scalar("select count(*) from [table] where nameitem = 'Typed' and dele"), 1);
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{"Typed"});
  EXPECT_TRUE(prompts.records.empty());
}

TEST_F(CatalogueWindowTest, EditOnAClosedListFailsBeforeTheArticleWindowOpens) {
  Start();
  Form1().ADOQuery1->Close();
  // RunGuarded() turns the failure of the handler into an error prompt. The result stays empty
  // because the article window was not opened.
  const auto edit =
      WithArticleWindow([&] { velmora::ui::RunGuarded([&] { Form1().Button5Click(); }); });
  EXPECT_FALSE(edit);
  EXPECT_EQ(prompts.Count(PromptKind::Error), 1);
}

TEST_F(CatalogueWindowTest, EnterAndDoubleClickOpenTheCurrentRowInViewMode) {
  AddArticle(QStringLiteral("Top"));
  AddArticle(QStringLiteral("Второй"));
  Start();
  velmora::ui::DBGrid* grid = Form1().DBGrid1;
  grid->selectRow(1);
  // Selecting in the grid moves the query too. RecNo() counts from 0, so this is the second
  // article.
  ASSERT_EQ(Form1().ADOQuery1->RecNo(), 1);

  const auto entered = WithArticleWindow([&] { QTest::keyClick(grid, Qt::Key_Return); });
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->caption, QStringLiteral("Расматрение статьи"));
  EXPECT_EQ(entered->title, QStringLiteral("Второй"));

  // Other characters do nothing.
  EXPECT_FALSE(WithArticleWindow([&] { QTest::keyClick(grid, Qt::Key_A); }));

  // visualRect() gives coordinates of the viewport, not of the grid, so the clicks below go to the
  // viewport. Column 1 holds the title and is visible.
  const QRect cell = grid->visualRect(grid->model()->index(0, 1));
  // The first press of a double click selects the row.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  const auto clicked = WithArticleWindow(
      [&] { QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center()); });
  ASSERT_TRUE(clicked);
  EXPECT_EQ(clicked->caption, QStringLiteral("Расматрение статьи"));
  // Row 1 was current before, so this title proves that the clicked row was opened and not the one
  // left selected.
  EXPECT_EQ(clicked->title, "Top");
}

TEST_F(CatalogueWindowTest, CtrlDeleteRemovesTheRowForGoodAfterConfirmation) {
  AddArticle(QStringLiteral("Keep"));
  const qint64 doomed = AddArticle(QStringLiteral("Doomed"));
  AddArticle(QStringLiteral("Binned doomed"), std::nullopt, false);
  Start();

  velmora::ui::DBGrid* live = Form1().DBGrid1;
  live->selectRow(1);
  // The answers are used in order: the first key press is refused and the second accepted.
  prompts.confirmAnswers = {false, true};
  QTest::keyClick(live, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(Titles(live), (QStringList{"Keep", "Doomed"}));
  QTest::keyClick(live, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(prompts.Texts(PromptKind::Confirm), (QStringList{"Delete record?", "Delete record?"}));
  EXPECT_EQ(Titles(live), QStringList{"Keep"});
  // Nothing is left of the row, unlike after the delete button, which keeps it with dele turned
  // off.
  EXPECT_EQ(Scalar(QStringLiteral("select count(*) from [table] where id = %1").arg(doomed)), 0);

  Form1().PageControl1->setCurrentIndex(1);
  prompts.confirmAnswers = {true};
  QTest::keyClick(Form1().DBGrid2, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_TRUE(Titles(Form1().DBGrid2).isEmpty());
  // Of the three rows added, one was removed from the live list and one from the bin.
  EXPECT_EQ(Scalar("select count(*) from [table]"), 1);
  // The column layout survives rows going away.
  EXPECT_TRUE(live->isColumnHidden(2));
}

TEST_F(CatalogueWindowTest, ColumnLayoutGivesTheTitleTheRestAndNeverANegativeWidth) {
  AddArticle(QStringLiteral("Wide"));
  Start();
  for (velmora::ui::DBGrid* grid : {Form1().DBGrid1, Form1().DBGrid2}) {
    SCOPED_TRACE(grid->objectName().toStdString());
    if (grid == Form1().DBGrid2) Form1().PageControl1->setCurrentIndex(1);
    ASSERT_EQ(grid->ColumnCount(), 6);
    EXPECT_EQ(grid->columnWidth(0), 270);
    // The title gets what is left after 270 for the id and a reserve of 35: a grid 800 wide gives
    // it 495.
    EXPECT_EQ(grid->columnWidth(1), grid->width() - 270 - 35);
    for (int column = 2; column < 6; ++column) EXPECT_TRUE(grid->isColumnHidden(column));
    EXPECT_FALSE(grid->isColumnHidden(0));
    EXPECT_FALSE(grid->isColumnHidden(1));
  }

  Form1().PageControl1->setCurrentIndex(0);
  Form1().resize(1200, 700);
  QApplication::processEvents();
  // The layout follows a resize of the window; 305 is the same 270 and 35 taken together.
  EXPECT_EQ(Form1().DBGrid1->columnWidth(1), Form1().DBGrid1->width() - 305);

  // 306 leaves one pixel for the title and 305 none. At 250 the sum would be -55, and the width
  // stops at 0.
  const struct {
    int width;
    int title;
  } narrow[] = {{306, 1}, {305, 0}, {250, 0}, {0, 0}};
  for (const auto& [width, title] : narrow) {
    Form1().DBGrid1->resize(width, 100);
    // Called directly after the grid alone was resized, so the check does not depend on a resize
    // of the window.
    TForm1::SizeGridColumns(Form1().DBGrid1);
    EXPECT_EQ(Form1().DBGrid1->columnWidth(1), title) << width;
  }

  // A grid whose query is closed has no columns and is left alone.
  Form1().ADOQuery2->Close();
  EXPECT_EQ(Form1().DBGrid2->ColumnCount(), 0);
  // Must cope with a grid without columns, where there is neither an id nor a title column to
  // size.
  TForm1::SizeGridColumns(Form1().DBGrid2);
  EXPECT_EQ(Form1().DBGrid2->ColumnCount(), 0);
}

TEST_F(CatalogueWindowTest, AboutShowsTheVersionAndTheContactAddress) {
  Start();
  // Triggers the menu action itself, so the test covers its connection to the handler as well.
  Form1().N1->trigger();
  EXPECT_EQ(prompts.Texts(PromptKind::Message),
            QStringList{QStringLiteral("Velmora, версия %1\n\n"
                                       "Все вопросоы и предложения присылать на ящик "
                                       "velmora@velmora.org")
                            .arg(QString::fromLatin1(velmora::kVersion))});
}

class MissingCatalogueTest : public CatalogueWindowTest {
 protected:
  // Leaves the working directory without items.mdb, so opening has to deal with a missing file
  // unless a test puts one there.
  bool StartsWithCatalogue() const override { return false; }
};

TEST_F(MissingCatalogueTest, OkCreatesAnEmptyCatalogue) {
  prompts.confirmAnswers = {true};
  Start();
  ASSERT_EQ(prompts.Count(PromptKind::Confirm), 1);
  // The question names the file, so the user can tell what is about to be made and where.
  EXPECT_TRUE(prompts.Texts(PromptKind::Confirm)[0].contains("items.mdb"));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
  EXPECT_TRUE(std::filesystem::exists(CataloguePath()));
  EXPECT_TRUE(Form1().ADOQuery1->Active());
  EXPECT_TRUE(Form1().ADOQuery2->Active());
  EXPECT_TRUE(Titles(Form1().DBGrid1).isEmpty());

  // Adding an article shows that the new file has the table and can be written to.
  Form1().Button3Click();
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{kNew});
}

// velmora --user-catalogue, the menu entry's command: the catalogue nobody named is made without a
// question, and the status bar says where, under the care's passing messages.
TEST_F(MissingCatalogueTest, TheUsersOwnCatalogueIsMadeWithoutAskingAndTheStatusBarSaysWhere) {
  // Built here and not by Start(), because the choice of what to do about a missing file is an
  // argument of the constructor.
  TForm1 window(CataloguePath(), velmora::table::MissingFile::Create);
  ASSERT_TRUE(window.OpenCatalogue());
  window.show();
  QApplication::processEvents();
  EXPECT_TRUE(prompts.records.empty());
  EXPECT_TRUE(std::filesystem::exists(CataloguePath()));
  EXPECT_TRUE(window.ADOQuery1->Active());
  EXPECT_TRUE(window.ADOQuery2->Active());
  // The note is a label of its own in the status bar, found by its object name, and not one of the
  // bar's temporary messages.
  const auto* note = window.statusBar()->findChild<QLabel*>(QStringLiteral("CatalogueNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), QStringLiteral("Ваш каталог статей создан в файле %1")
                              .arg(QString::fromStdString(CataloguePath().string())));

  // messageChanged also reports an empty text when a message goes away, so the list records both
  // the coming and the going.
  QStringList passing;
  QObject::connect(window.statusBar(), &QStatusBar::messageChanged,
                   [&passing](const QString& message) { passing << message; });
  window.StartCatalogueCare();
  QElapsedTimer waited;
  waited.start();
  // Waits until something has been said and the latest entry is empty, which means the last
  // message has been cleared.
  while ((passing.isEmpty() || !passing.back().isEmpty()) && waited.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // At least one message and its clearing; with fewer the test would not have seen a message pass
  // over the note.
  ASSERT_GE(passing.size(), 2) << passing.join(u'|').toStdString();
  // A status bar hides its ordinary widgets while a temporary message shows, so the note has to be
  // back once that is cleared.
  EXPECT_TRUE(note->isVisible());

  // Said once: the next start finds the catalogue and says nothing.
  TForm1 again(CataloguePath(), velmora::table::MissingFile::Create);
  ASSERT_TRUE(again.OpenCatalogue());
  EXPECT_EQ(again.findChild<QLabel*>(QStringLiteral("CatalogueNote")), nullptr);
  EXPECT_TRUE(prompts.records.empty());
}

TEST_F(MissingCatalogueTest, CancelShowsTheEngineErrorAndLeavesBothListsEmpty) {
  prompts.confirmAnswers = {false};
  Start();
  ASSERT_EQ(prompts.Count(PromptKind::Error), 1);
  // Declining creates nothing, and the failed opening is then reported with the name of the file.
  EXPECT_TRUE(prompts.Texts(PromptKind::Error)[0].contains("items.mdb"));
  EXPECT_FALSE(std::filesystem::exists(CataloguePath()));
  EXPECT_TRUE(Form1().isVisible());
  EXPECT_FALSE(Form1().ADOQuery1->Active());
  EXPECT_FALSE(Form1().ADOQuery2->Active());
  EXPECT_EQ(Form1().DBGrid1->model()->rowCount(), 0);
  EXPECT_EQ(Form1().DBGrid2->model()->rowCount(), 0);

  // The program goes on: nothing to delete, and add reports its own failure.
  Form1().Button4Click();
  // Guarded because adding without an open catalogue fails, and the guard turns that into a
  // prompt. The delete above it needs no guard, as it finds no row and returns.
  velmora::ui::RunGuarded([&] { Form1().Button3Click(); });
  // One error from the start and one from adding; the attempt to delete added none.
  EXPECT_EQ(prompts.Count(PromptKind::Error), 2);
  // The failed attempt to add must not create the file the user has just declined.
  EXPECT_FALSE(std::filesystem::exists(CataloguePath()));
}

TEST_F(MissingCatalogueTest, AFileThatIsNotACatalogueIsNeverChanged) {
  // The binary sample starts with a zero byte, so its length is given: 4 bytes, 15 characters and
  // a closing zero make 20. Without it the string would end before its first byte.
  const struct {
    const char* what;
    std::string bytes;
  } files[] = {
      {"text", "These are not the articles you are looking for.\n"},
      {"empty file", ""},
      {"binary", std::string("\0\1\2\3SQLite format 2\0", 20)},
  };
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    std::ofstream(CataloguePath(), std::ios::binary | std::ios::trunc) << bytes;
    // Clears the record of the previous round, so the counts below belong to this file alone.
    prompts.Clear();
    Start();
    // The offer to create a catalogue is for a missing file; one that exists, even an empty one,
    // gets an error and no question.
    EXPECT_EQ(prompts.Count(PromptKind::Confirm), 0);
    ASSERT_EQ(prompts.Count(PromptKind::Error), 1);
    EXPECT_TRUE(prompts.Texts(PromptKind::Error)[0].contains("items.mdb"))
        << prompts.Texts(PromptKind::Error)[0].toStdString();
    EXPECT_FALSE(Form1().ADOQuery1->Active());
    // The windows go before the bytes are compared, so a write on closing would be noticed too.
    TearDownWindows();
    EXPECT_EQ(FileBytes(CataloguePath()), bytes);
    // Trying to open the file must not leave a write-ahead log beside it either.
    EXPECT_FALSE(std::filesystem::exists(CataloguePath().string() + "-wal"));
  }

  // A database of another program: no table of articles.
  std::filesystem::remove(CataloguePath());
  // SQLite takes an empty file for an empty database, so the statement below turns it into a real
  // one without the table of articles.
  std::ofstream(CataloguePath(), std::ios::binary);
  Exec("create table other(x integer)");
  const std::string database = FileBytes(CataloguePath());
  prompts.Clear();
  Start();
  ASSERT_EQ(prompts.Count(PromptKind::Error), 1);
  // Here the file opens as a database, and the error names the table that it lacks.
  EXPECT_TRUE(prompts.Texts(PromptKind::Error)[0].contains("table"))
      << prompts.Texts(PromptKind::Error)[0].toStdString();
  TearDownWindows();
  EXPECT_EQ(FileBytes(CataloguePath()), database);
}

TEST_F(MissingCatalogueTest, AnOlderCatalogueIsUpgradedBeforeItsListsOpenAndANewerOneRefused) {
  // The table is made in one transaction. The joined string is a temporary that lives until the
  // end of this call, which is as long as its c_str() is needed.
  velmora::db::CreateDatabase(
      CataloguePath(), ("BEGIN;" + std::string(velmora::table::kOlderTable) + "COMMIT;").c_str());
  AddArticle(QStringLiteral("Старая"), QStringLiteral("текст"));
  Start();
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
  const QStringList messages = prompts.Texts(PromptKind::Message);
  // One message tells of the upgrade, and the article added under the old layout is listed after
  // it.
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("обновлён"))) << messages[0].toStdString();
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{QStringLiteral("Старая")});
  // The upgrade leaves its mark in user_version, the number by which the next start knows the
  // layout.
  EXPECT_EQ(Scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);
  TearDownWindows();

  // One above the version this program writes, which makes the file look like the work of a later
  // program. The windows are closed by now, so the next start reads the new value.
  Exec(QStringLiteral("PRAGMA user_version=2"));
  prompts.Clear();
  Start();
  const QStringList errors = prompts.Texts(PromptKind::Error);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("более новой версией"))) << errors[0].toStdString();
  EXPECT_FALSE(Form1().ADOQuery1->Active());
  // A refused catalogue must not be announced as upgraded as well.
  EXPECT_EQ(prompts.Count(PromptKind::Message), 0);
}

namespace {

// Makes a folder unwritable for the length of a test: by its mode for a user, by the immutable
// attribute for root (whom modes do not stop). Empty when this machine allows neither.
class UnwritableFolder {
 public:
  // Takes effect at once, so whatever a test needs in the folder has to be put there beforehand.
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    // Read and execute still let the owner list the folder and open its files, while creating,
    // renaming or deleting an entry fails.
    if (::geteuid() != 0) {
      std::filesystem::permissions(
          folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      active_ = true;
    } else {
      // The command gives 0 on success. Where it is not available or the file system refuses the
      // attribute, the folder stays writable and Active() tells the test to skip.
      active_ = std::system(("chattr +i '" + folder_.string() + "' 2>/dev/null").c_str()) == 0;
    }
  }
  // Makes the folder writable again, which the removal of its files depends on. With nothing
  // changed there is nothing to undo.
  ~UnwritableFolder() {
    if (!active_) return;
    if (::geteuid() != 0) {
      // Gives the owner full rights whatever the mode was before; the earlier mode is not
      // remembered.
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    } else {
      [[maybe_unused]] const int ignored =
          std::system(("chattr -i '" + folder_.string() + "'").c_str());
    }
  }
  // A copy would lift the protection when it is destroyed, while the first object still counts on
  // it.
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  bool Active() const { return active_; }

 private:
  std::filesystem::path folder_;
  bool active_ = false;
};

}  // namespace

TEST_F(CatalogueWindowTest, ACatalogueInAReadOnlyFolderOpensForReadingAndRefusesChanges) {
  AddArticle(QStringLiteral("Только читать"), QStringLiteral("текст"));
  // Comes after the article, which could not be added any more once the folder is closed to
  // writing.
  const UnwritableFolder folder(Directory());
  if (!folder.Active()) GTEST_SKIP() << "this machine cannot make a folder read-only";
  Start();
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{QStringLiteral("Только читать")});
  const QStringList messages = prompts.Texts(PromptKind::Message);
  // The start tells of the reading mode once, as a message and not as an error, since the list
  // does open.
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("только для чтения")))
      << messages[0].toStdString();

  // The button can still be clicked; the refusal comes as an error, and the list stays as it was.
  Form1().SpeedButton1->click();
  const QStringList errors = prompts.Texts(PromptKind::Error);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("открыт только для чтения")))
      << errors[0].toStdString();
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{QStringLiteral("Только читать")});
  // Closes the windows while the folder is still unwritable, since the guard object lets go at the
  // end of the test body, before TearDown() runs.
  TearDownWindows();
}

TEST_F(CatalogueWindowTest, EditInAReadOnlyCatalogueOpensTheArticleForReadingAndItCloses) {
  const qint64 id = AddArticle(QStringLiteral("Только читать"), QStringLiteral("текст"));
  {
    // The block ends the protection before the stored text is read back below.
    const UnwritableFolder folder(Directory());
    if (!folder.Active()) GTEST_SKIP() << "this machine cannot make a folder read-only";
    Start();
    // Drops the message about the reading mode, so that the check for no prompts covers the edit
    // alone.
    prompts.Clear();
    // The keys go to a read-only text. Had they reached the article, the window would have
    // something to store on closing in a folder that cannot be written to.
    const auto seen = WithArticleWindow([&] { Form1().SpeedButton3->click(); },
                                        [&] { QTest::keyClicks(Form2().DBMemo1, "x"); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->caption, QStringLiteral("Расматрение статьи"));
    EXPECT_TRUE(seen->textReadOnly);
    EXPECT_TRUE(seen->titleReadOnly);
    // The query stays in Browse although the edit button was used, so there is no change to post
    // or cancel when the window closes.
    EXPECT_EQ(seen->state, DataSetState::Browse);
    EXPECT_TRUE(prompts.records.empty());
    // The reason for the reading mode is given in the status bar, which does not interrupt the
    // user as a prompt would.
    EXPECT_TRUE(Form1().statusBar()->currentMessage().contains(QStringLiteral("только для чтения")))
        << Form1().statusBar()->currentMessage().toStdString();
    TearDownWindows();
  }
  EXPECT_EQ(Scalar(QStringLiteral("select item from [table] where id = %1").arg(id)),
            QStringLiteral("текст"));
}

TEST_F(CatalogueWindowTest, KeysAddAndDeleteAndTabLeavesTheGrid) {
  AddArticle(QStringLiteral("Первая"), QStringLiteral("t"));
  Start();
  TForm1& form = Form1();
  form.activateWindow();
  form.DBGrid1->setFocus();

  QTest::keyClick(form.DBGrid1, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(Titles(form.DBGrid1), (QStringList{QStringLiteral("Первая"), kNew}));

  // Refused, because the test is about the question that the key brings up and not about the
  // deletion.
  prompts.confirmAnswers = {false};
  QTest::keyClick(form.DBGrid1, Qt::Key_Delete);
  const QStringList questions = prompts.Texts(PromptKind::Confirm);
  ASSERT_EQ(questions.size(), 1);
  // Delete alone asks about the move to the recycle bin, while Ctrl+Delete has a question of its
  // own and removes the row for good.
  EXPECT_TRUE(questions[0].startsWith(QStringLiteral("Вы уверены что хотите удалить статью [")));

  // With this off, Tab moves on to the next control instead of going from cell to cell.
  EXPECT_FALSE(form.DBGrid1->tabKeyNavigation());
  // The tooltip carries the whole title, which can be read even where the column is too narrow for
  // it.
  EXPECT_EQ(form.DBGrid1->model()->data(form.DBGrid1->model()->index(0, 1), Qt::ToolTipRole),
            QStringLiteral("Первая"));
}

TEST_F(CatalogueWindowTest, CtrlFGoesToTheSearchFieldFromEitherTab) {
  Start();
  TForm1& form = Form1();
  form.Edit1->setText(QStringLiteral("old text"));
  form.activateWindow();
  // focusWidget() gives null while no window of the program is active, so the focus checks below
  // need this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  for (const int tab : {0, 1}) {
    SCOPED_TRACE(tab);
    form.PageControl1->setCurrentIndex(tab);
    velmora::ui::DBGrid* grid = tab == 0 ? form.DBGrid1 : form.DBGrid2;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
    // The search field belongs to the articles tab, so from the bin the shortcut has to change the
    // page as well.
    EXPECT_EQ(form.PageControl1->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
    // The old text is selected as a whole, so typing replaces it.
    EXPECT_EQ(form.Edit1->selectedText(), QStringLiteral("old text"));
  }
}

TEST_F(CatalogueWindowTest, HomeAndEndGoToTheFirstAndTheLastArticle) {
  for (const char* title : {"Первая", "Вторая", "Третья"}) {
    AddArticle(QString::fromUtf8(title), QStringLiteral("t"));
  }
  Start();
  velmora::ui::DBGrid* grid = Form1().DBGrid1;
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_End);
  // RecNo() counts from 0, so the last of three articles is 2. Query and grid have to agree after
  // the jump.
  EXPECT_EQ(Form1().ADOQuery1->RecNo(), 2);
  EXPECT_EQ(grid->currentIndex().row(), 2);
  QTest::keyClick(grid, Qt::Key_Home);
  EXPECT_EQ(Form1().ADOQuery1->RecNo(), 0);
  EXPECT_EQ(grid->currentIndex().row(), 0);
}

TEST_F(CatalogueWindowTest, AnEmptyCatalogueTellsHowToAddAnArticle) {
  Start();
  velmora::ui::DBGrid* grid = Form1().DBGrid1;
  // The hint is part of the grid and not a row, so the model of an empty catalogue stays empty.
  EXPECT_TRUE(grid->ShowsPlaceholder());
  EXPECT_TRUE(grid->PlaceholderText().contains(QStringLiteral("«Добавить статью»")));
  EXPECT_TRUE(grid->PlaceholderText().contains(QStringLiteral("Ctrl+N")));
  Form1().Button3Click();
  EXPECT_FALSE(grid->ShowsPlaceholder());
  // A search that finds nothing is no empty catalogue.
  Form1().Edit1->setText(QStringLiteral("nothing like this"));
  Form1().Button1Click();
  EXPECT_EQ(grid->model()->rowCount(), 0);
  // The grid has no rows here either, so an empty model alone must not bring up the hint: the
  // catalogue does hold an article.
  EXPECT_FALSE(grid->ShowsPlaceholder());
}

TEST_F(CatalogueWindowTest, TheArticleTextGivesTabToTheNextControlAndNoWindowOutgrowsTheScreen) {
  Start();
  EXPECT_TRUE(Form2().DBMemo1->tabChangesFocus());
  // The available area leaves out what the desktop keeps for itself, such as a task bar.
  const QSize screen = QApplication::primaryScreen()->availableGeometry().size();
  // The two addresses have different class types, so the list names the common base instead of
  // leaving it to deduction.
  for (const QWidget* window : std::initializer_list<const QWidget*>{&Form1(), &Form2()}) {
    EXPECT_LE(window->width(), screen.width()) << window->objectName().toStdString();
    EXPECT_LE(window->height(), screen.height()) << window->objectName().toStdString();
  }
}

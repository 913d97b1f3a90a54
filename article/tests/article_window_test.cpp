/*
 * Drives the article window through the catalogue window's buttons and checks what the user sees
 * and what the database holds afterwards. Rows a test needs are added before ShowCatalogue, which
 * loads the lists the window's fields read from. Edit and View open the window modally, so the
 * checks are queued first and run inside the window's event loop; the test goes on once the window
 * has closed. The state of Form1's ADOQuery1 tells whether a change is pending, and questions to
 * the user are answered from the queues in prompts, which also record what was asked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <functional>

#include "article/TForm2.h"
#include "attach/TForm3.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "platform/testing/CatalogueTest.h"
#include "platform/ui/Colors.h"
#include "save/TForm5.h"

namespace {

using velmora::db::DataSetState;
using velmora::testing::PromptKind;

const QString kViewCaption = QStringLiteral("Расматрение статьи");

// Runs `action` as soon as `dialog` runs modally. A dialog left open afterwards is a fault of
// the test's subject: it is closed without its close handler so the test can go on.
void WhenShown(QDialog& dialog, std::function<void()> action) {
  // The zero timer fires on the first turn of the event loop that the modal dialog starts. It must
  // therefore be queued before the call that opens the dialog, because that call returns only
  // after closing. With the dialog as context object, the timer is dropped if the dialog is
  // destroyed first.
  QTimer::singleShot(0, &dialog, [&dialog, action = std::move(action)] {
    EXPECT_TRUE(dialog.isVisible());
    action();
    if (dialog.isVisible()) {
      ADD_FAILURE() << "the window is still open";
      dialog.done(QDialog::Rejected);
    }
  });
}

// Types `text` key by key, Cyrillic included (QTest::keyClicks takes Latin-1 only).
void TypeText(QWidget* widget, const QString& text) {
  // Goes by UTF-16 unit, so a character outside the basic plane would arrive as two halves; the
  // texts typed here have none. The key code is 0, so the widget acts on the text alone. sendEvent
  // delivers at once and needs no focus, so the text is in the widget when this returns.
  for (const QChar character : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

// The stored bytes of one article's columns, NULL told apart from empty text.
struct StoredArticle {
  // The first four hold the result of SQLite's quote(): NULL comes back as the word NULL, empty
  // text as two quote marks and a blob as hex digits. Comparing two of these therefore compares
  // types as well as content.
  QVariant title, text, names, file, live;
  friend bool operator==(const StoredArticle&, const StoredArticle&) = default;
};

// Puts the program's windows over the catalogue that the base class makes for each test, and gives
// the tests short ways to open the article window and to read rows past the user interface.
class ArticleWindowTest : public velmora::testing::CatalogueTest {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so it is asked for here;
  // without the check the windows would be built over a catalogue that may not be there.
  void SetUp() override {
    CatalogueTest::SetUp();
    if (HasFatalFailure()) return;
    windows_.emplace();
  }

  // The reverse of SetUp: the windows go first, so that none of them outlives the catalogue the
  // base class takes down.
  void TearDown() override {
    windows_.reset();
    CatalogueTest::TearDown();
  }

  // Opens the lists as the catalogue window does when it is shown.
  void ShowCatalogue() { Form1().FormShow(); }

  // Reads the row column by column with SQL of its own, so the result does not depend on what the
  // window's fields show. The table's name is an SQL keyword and needs the brackets.
  StoredArticle Stored(qint64 id) {
    const auto column = [&](const char* expression) {
      return Scalar(QStringLiteral("select %1 from [table] where id = %2")
                        .arg(QLatin1String(expression))
                        .arg(id));
    };
    return {column("quote(nameitem)"), column("quote(item)"), column("quote(spisfiles)"),
            column("quote(file)"), column("dele")};
  }

  // Makes the article with this id the current row of the live list.
  void SelectArticle(qint64 id) {
    // When no row has the id, the loop ends with the last row current and says nothing, so a
    // caller has to check the current id itself. An empty list is left untouched.
    velmora::db::Query& live = *Form1().ADOQuery1;
    for (int row = 0; row < live.RecordCount(); ++row) {
      live.MoveTo(row);
      if (live.Value("id").toLongLong() == id) return;
    }
  }

  TForm1& Form1() { return windows_->Form1(); }
  TForm2& Form2() { return windows_->Form2(); }

  // Opens the current article in edit mode and runs `action` while the window is open.
  void Edit(std::function<void()> action) {
    // The order matters: Button5Click returns only when the window has closed, so an action queued
    // after it would come too late.
    WhenShown(Form2(), std::move(action));
    Form1().Button5Click();
  }
  // The counterpart of Edit for reading: Button6Click opens the same window, with the same need to
  // queue the action first.
  void View(std::function<void()> action) {
    WhenShown(Form2(), std::move(action));
    Form1().Button6Click();
  }

  // Optional because the windows must be made after the base SetUp and destroyed before the base
  // TearDown, which the lifetime of a plain member would not allow.
  std::optional<VelmoraWindows> windows_;
};

TEST_F(ArticleWindowTest, ControlsAreBoundAndNamed) {
  AddArticle(QStringLiteral("Заголовок"), QStringLiteral("Текст"));
  // SQL text has no escapes for line breaks, so the CR and LF are joined on with char(). The
  // update runs before ShowCatalogue, so the list loads the new names.
  Exec("update [table] set spisfiles = 'a.txt' || char(13) || char(10)");
  ShowCatalogue();
  TForm2& form = Form2();

  EXPECT_EQ(form.DBEdit1->DataField(), QStringLiteral("Название статьи"));
  EXPECT_EQ(form.DBMemo1->DataField(), QStringLiteral("item"));
  EXPECT_EQ(form.DBMemo2->DataField(), QStringLiteral("spisfiles"));
  EXPECT_EQ(form.DBEdit1->text(), QStringLiteral("Заголовок"));
  EXPECT_EQ(form.DBMemo1->toPlainText(), QStringLiteral("Текст"));
  // Text() is asked here instead of toPlainText(), which gives a line break as a single \n and
  // could not show that the stored \r\n survived.
  EXPECT_EQ(form.DBMemo2->Text(), QStringLiteral("a.txt\r\n"));
  EXPECT_EQ(form.DBEdit1->maxLength(), 255);

  // findChild goes by object name, not by the member's name, so this fails for a control that was
  // created without its name being set.
  for (const char* name :
       {"DBEdit1", "DBMemo1", "DBMemo2", "SpeedButton1", "SpeedButton2", "SpeedButton3",
        "SpeedButton4", "SpeedButton5", "Button1", "Button2", "Label2", "Label3", "Label4"}) {
    EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_TRUE(form.DBMemo2->isReadOnly());
  EXPECT_EQ(form.DBMemo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  for (const auto* memo : {form.DBMemo1, form.DBMemo2}) {
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }
  EXPECT_EQ(velmora::ui::ControlColor(form.DBMemo2), velmora::ui::ButtonFaceColor());
  // The window has not been shown yet, so isVisible() would be false for any child. isHidden() is
  // true just for those hidden on purpose.
  for (QPushButton* hidden : {form.Button1, form.Button2}) {
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_FALSE(hidden->isEnabled());
  }
  EXPECT_EQ(form.SpeedButton4->toolTip(), QStringLiteral("Засунуть в базу"));
  EXPECT_EQ(form.SpeedButton5->toolTip(), QStringLiteral("Вытащить из базы"));
  EXPECT_FALSE(form.SpeedButton4->icon().isNull());
  EXPECT_FALSE(form.SpeedButton5->icon().isNull());
  EXPECT_EQ(form.size(), QSize(734, 561));
}

TEST_F(ArticleWindowTest, TextMemoTakesAllGrowth) {
  ShowCatalogue();
  TForm2& form = Form2();
  // show() does not block as exec() would, so the test can go on in line. The events are processed
  // before measuring because the layout gives the controls their places only then, and again after
  // the resize.
  form.show();
  QCoreApplication::processEvents();
  const QRect memo = form.DBMemo1->geometry();
  const QRect names = form.DBMemo2->geometry();
  const QRect attach = form.SpeedButton4->geometry();
  const int edit = form.DBEdit1->width();
  const QPoint font = form.SpeedButton1->pos();

  // The window grows by 100 across and 80 down. The text memo must take both; the names below it
  // get wider and move down by 80 at the same height, and the font button stays where it is.
  form.resize(form.width() + 100, form.height() + 80);
  QCoreApplication::processEvents();
  EXPECT_EQ(form.DBMemo1->width(), memo.width() + 100);
  EXPECT_EQ(form.DBMemo1->height(), memo.height() + 80);
  EXPECT_EQ(form.DBMemo2->height(), names.height());
  EXPECT_EQ(form.DBMemo2->width(), names.width() + 100);
  EXPECT_EQ(form.DBMemo2->y(), names.y() + 80);
  EXPECT_EQ(form.SpeedButton4->y(), attach.y() + 80);
  EXPECT_EQ(form.DBEdit1->width(), edit + 100);
  EXPECT_EQ(form.SpeedButton1->pos(), font);
  form.done(QDialog::Rejected);
}

TEST_F(ArticleWindowTest, ModesFollowTheCatalogueWindow) {
  AddArticle(QStringLiteral("Статья"), QStringLiteral("Текст"));
  ShowCatalogue();
  TForm2& form = Form2();

  // Viewing leaves the query in Browse, so closing has nothing to post. Attaching is off and
  // saving to disk is on; editing below turns both round.
  View([&] {
    EXPECT_EQ(form.windowTitle(), kViewCaption);
    EXPECT_TRUE(form.DBEdit1->isReadOnly());
    EXPECT_TRUE(form.DBMemo1->isReadOnly());
    EXPECT_EQ(velmora::ui::ControlColor(form.DBMemo1), velmora::ui::ButtonFaceColor());
    EXPECT_EQ(velmora::ui::ControlColor(form.DBEdit1), velmora::ui::ButtonFaceColor());
    EXPECT_FALSE(form.SpeedButton4->isEnabled());
    EXPECT_TRUE(form.SpeedButton5->isEnabled());
    EXPECT_EQ(Form1().ADOQuery1->State(), DataSetState::Browse);
    form.close();
  });
  Edit([&] {
    EXPECT_EQ(form.windowTitle(), TForm2::EditCaption());
    EXPECT_FALSE(form.DBEdit1->isReadOnly());
    EXPECT_FALSE(form.DBMemo1->isReadOnly());
    EXPECT_EQ(velmora::ui::ControlColor(form.DBMemo1), velmora::ui::WindowColor());
    EXPECT_TRUE(form.SpeedButton4->isEnabled());
    EXPECT_FALSE(form.SpeedButton5->isEnabled());
    EXPECT_EQ(Form1().ADOQuery1->State(), DataSetState::Edit);
    form.close();
  });
  // The close in edit mode has posted the row, which brings the query back from Edit to Browse.
  EXPECT_EQ(Form1().ADOQuery1->State(), DataSetState::Browse);
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

TEST_F(ArticleWindowTest, TypedTitleAndTextReachTheDatabaseOnClose) {
  const qint64 id = AddArticle(QStringLiteral("Old"), QStringLiteral("old text"));
  ShowCatalogue();
  TForm2& form = Form2();

  Edit([&] {
    // With the whole title selected, the first typed letter replaces it; the text below is added
    // to instead, from the end.
    form.DBEdit1->selectAll();
    TypeText(form.DBEdit1, QStringLiteral("Новое название"));
    form.DBMemo1->moveCursor(QTextCursor::End);
    // The memo holds this break as one character, but the database must get \r\n: "old text",
    // Return and the second line are stored as "old text\r\nвторая строка".
    QTest::keyClick(form.DBMemo1, Qt::Key_Return);
    TypeText(form.DBMemo1, QStringLiteral("вторая строка"));
    form.close();
  });
  EXPECT_EQ(Scalar(QStringLiteral("select nameitem from [table] where id = %1").arg(id)),
            QStringLiteral("Новое название"));
  EXPECT_EQ(Scalar(QStringLiteral("select item from [table] where id = %1").arg(id)),
            QStringLiteral("old text\r\nвторая строка"));
  EXPECT_EQ(Form1().ADOQuery1->State(), DataSetState::Browse);
}

TEST_F(ArticleWindowTest, EscapeClosesThroughThePost) {
  const qint64 id = AddArticle(QStringLiteral("Title"), QStringLiteral("text"));
  ShowCatalogue();
  TForm2& form = Form2();

  Edit([&] {
    form.DBMemo1->moveCursor(QTextCursor::End);
    TypeText(form.DBMemo1, QStringLiteral(" more"));
    // QDialog answers Escape with reject(), which the window overrides. This shows that the key
    // leads to the post like the close button, and does not drop the text typed before it.
    QTest::keyClick(&form, Qt::Key_Escape);
  });
  EXPECT_EQ(Scalar(QStringLiteral("select item from [table] where id = %1").arg(id)),
            QStringLiteral("text more"));
}

TEST_F(ArticleWindowTest, EditOnAnEmptyCatalogueStoresANewArticle) {
  ShowCatalogue();
  TForm2& form = Form2();

  // There is no current row to edit, so opening in edit mode has to begin a new one; the close
  // then posts it as the single row of the table, with dele set.
  Edit([&] {
    TypeText(form.DBEdit1, QStringLiteral("Первая"));
    form.close();
  });
  EXPECT_EQ(Scalar("select count(*) from [table]"), QVariant::fromValue<qint64>(1));
  EXPECT_EQ(Scalar("select nameitem from [table] where dele"), QStringLiteral("Первая"));
}

// Closing in edit mode without a change posts and keeps every stored byte.
TEST_F(ArticleWindowTest, UnchangedCloseKeepsTheStoredBytes) {
  // 255 is the longest title the field accepts. The letter takes two bytes in UTF-8, so the title
  // is 510 bytes long and would be cut if the limit were counted in bytes.
  const QString longTitle(255, QChar(u'Ж'));
  // The three rows hold what a text control tends to tidy up: blanks before a break and at the
  // end, empty last lines, lone \r breaks, and a row without a text.
  const qint64 crlf = AddArticle(QStringLiteral("crlf "), QStringLiteral("one \r\ntwo\r\n\r\n"));
  const qint64 lone = AddArticle(longTitle, QStringLiteral("one\rtwo\r\rthree\n  "));
  const qint64 empty = AddArticle(QString(), std::nullopt);
  // The names mix a lone \r with a lone \n, and the file holds a zero byte and bytes that are not
  // valid text, so a round trip through a string would show.
  Exec(QStringLiteral("update [table] set spisfiles = 'a.txt' || char(13) || 'b.txt' || char(10),"
                      " file = x'00ff10' where id = %1")
           .arg(crlf));
  Exec(QStringLiteral("update [table] set nameitem = null where id = %1").arg(empty));
  ShowCatalogue();

  for (const qint64 id : {crlf, lone, empty}) {
    SCOPED_TRACE(id);
    const StoredArticle before = Stored(id);
    SelectArticle(id);
    // SelectArticle does not report a missing row; without this check the loop could edit one
    // article and compare another.
    ASSERT_EQ(Form1().ADOQuery1->Value("id").toLongLong(), id);
    Edit([&] {
      // Moving the caret changes nothing.
      Form2().DBMemo1->moveCursor(QTextCursor::End);
      Form2().close();
    });
    EXPECT_EQ(Form1().ADOQuery1->State(), DataSetState::Browse);
    EXPECT_EQ(Stored(id), before);
  }
  EXPECT_EQ(Scalar(QStringLiteral("select nameitem from [table] where id = %1").arg(lone)),
            longTitle);
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

TEST_F(ArticleWindowTest, FailedPostKeepsTheWindowOpenWithEverythingTyped) {
  const qint64 id = AddArticle(QStringLiteral("Title"), QStringLiteral("text"));
  ShowCatalogue();
  TForm2& form = Form2();

  Edit([&] {
    // The caret stands at the start when the window opens, so "typed " goes before the stored
    // "text" and makes "typed text".
    TypeText(form.DBMemo1, QStringLiteral("typed "));
    // The trigger is made after the row went into edit mode, so opening succeeds and it is the
    // post at closing that SQLite refuses, with this message.
    Exec(
        "create trigger refuse before update on [table] "
        "begin select raise(abort, 'the catalogue refuses'); end");

    form.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), TForm2::EditCaption());
    EXPECT_EQ(form.DBMemo1->toPlainText(), QStringLiteral("typed text"));
    EXPECT_EQ(Form1().ADOQuery1->State(), DataSetState::Edit);
    const QStringList errors = prompts.Texts(PromptKind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("the catalogue refuses")))
        << errors[0].toStdString();

    // Escape meets the same refusal: the window stays, and the second attempt adds a second error.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(prompts.Count(PromptKind::Error), 2);

    // Once the cause is gone, the same close goes through, which shows that the failed attempts
    // left the change ready to be posted again.
    Exec("drop trigger refuse");
    form.close();
  });
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Scalar(QStringLiteral("select item from [table] where id = %1").arg(id)),
            QStringLiteral("typed text"));
}

TEST_F(ArticleWindowTest, ARefusedPostOffersToDropTheChangeSoTheWindowAlwaysCloses) {
  const qint64 id = AddArticle(QStringLiteral("Title"), QStringLiteral("text"));
  ShowCatalogue();
  const StoredArticle before = Stored(id);
  TForm2& form = Form2();

  Edit([&] {
    EXPECT_FALSE(form.Panel1->isVisible());
    TypeText(form.DBMemo1, QStringLiteral("typed "));
    Exec(
        "create trigger refuse before update on [table] "
        "begin select raise(abort, 'the catalogue refuses'); end");
    form.close();
    ASSERT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Panel1->isVisible());
    EXPECT_TRUE(form.Button3->isVisible());
    EXPECT_FALSE(form.Label5->text().isEmpty());
    // Button3 gives up the change and closes without trying the post again: the trigger is still
    // in place, yet the error count checked below stays at 1.
    form.Button3->click();
    EXPECT_FALSE(form.isVisible());
    Exec("drop trigger refuse");
  });
  EXPECT_EQ(Form1().ADOQuery1->State(), DataSetState::Browse);
  EXPECT_EQ(Stored(id), before);
  // The fields go back to the stored row, not just the database: the memo shows "text" without
  // what was typed.
  EXPECT_EQ(form.DBMemo1->toPlainText(), QStringLiteral("text"));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 1);

  // The strip told of the last opening only.
  View([&] {
    EXPECT_FALSE(form.Panel1->isVisible());
    form.close();
  });
}

TEST_F(ArticleWindowTest, TabGoesFromTheTitleToTheTextBeforeTheButtons) {
  AddArticle(QStringLiteral("Title"), QStringLiteral("text"));
  ShowCatalogue();
  TForm2& form = Form2();
  Edit([&] {
    // The title comes first and gets the focus by hand, so the loop starts at 1 and checks where
    // each Tab leads.
    QWidget* order[] = {form.DBEdit1, form.DBMemo1, form.SpeedButton1, form.SpeedButton2,
                        form.SpeedButton3};
    form.activateWindow();
    // The focus widget is known only while the window is active; without this wait the keys could
    // go to a null widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.DBEdit1->setFocus();
    for (std::size_t i = 1; i < std::size(order); ++i) {
      // The key goes to whatever has the focus now, the memo included, so the memo must pass Tab
      // on instead of writing it into the text.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
    }
    form.close();
  });
}

TEST_F(ArticleWindowTest, ViewModeWritesNothing) {
  const qint64 id = AddArticle(QStringLiteral("Title"), QStringLiteral("a\r\nb"));
  ShowCatalogue();
  const StoredArticle before = Stored(id);
  TForm2& form = Form2();
  // The click on the font button below asks for a font, and this is the answer it gets.
  prompts.fontAnswers.push_back(QFont());

  View([&] {
    // Whatever happens to the shown text, view mode never posts.
    form.DBMemo1->setPlainText(QStringLiteral("changed by code"));
    form.SpeedButton1->click();
    form.close();
  });
  EXPECT_EQ(Form1().ADOQuery1->State(), DataSetState::Browse);
  EXPECT_EQ(Stored(id), before);
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

TEST_F(ArticleWindowTest, EditCaptionWithoutAPendingRowStillCloses) {
  AddArticle(QStringLiteral("Title"), QStringLiteral("text"));
  ShowCatalogue();
  TForm2& form = Form2();
  // Sets the caption by hand while the query stays in Browse. FormClose takes the caption as the
  // sign of edit mode, so it must cope with finding no row to post.
  form.setWindowTitle(TForm2::EditCaption());

  WhenShown(form, [&] { form.close(); });
  form.exec();
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

TEST_F(ArticleWindowTest, BackgroundLastsOneOpeningAndTheFontTheRun) {
  AddArticle(QStringLiteral("Title"), QStringLiteral("text"));
  ShowCatalogue();
  TForm2& form = Form2();
  const QFont chosen(QStringLiteral("DejaVu Serif"), 15, QFont::Bold, true);
  const QColor yellow(Qt::yellow);
  const QFont titleFont = form.DBEdit1->font();
  // The first answer serves the opening for editing, the second the one for viewing; nullopt
  // stands for a cancelled dialog.
  prompts.fontAnswers = {chosen, std::nullopt};
  prompts.colorAnswers = {yellow, std::nullopt};

  Edit([&] {
    form.SpeedButton1->click();
    form.SpeedButton2->click();
    EXPECT_EQ(form.DBMemo1->font(), chosen);
    EXPECT_EQ(velmora::ui::ControlColor(form.DBMemo1), yellow);
    form.close();
  });
  View([&] {
    EXPECT_EQ(form.DBMemo1->font(), chosen);
    // The new opening has put the background back to that of view mode, while the font chosen in
    // the first one is still there.
    EXPECT_EQ(velmora::ui::ControlColor(form.DBMemo1), velmora::ui::ButtonFaceColor());
    // Cancelled dialogs change nothing and open again on the last choice.
    form.SpeedButton1->click();
    form.SpeedButton2->click();
    EXPECT_EQ(form.DBMemo1->font(), chosen);
    EXPECT_EQ(velmora::ui::ControlColor(form.DBMemo1), velmora::ui::ButtonFaceColor());
    form.close();
  });
  EXPECT_EQ(form.DBEdit1->font(), titleFont);
  EXPECT_EQ(form.DBMemo2->font(), titleFont);
  // The recorded texts are the fonts the dialog opened on: the system's general font while nothing
  // was chosen, then the font chosen before.
  EXPECT_EQ(prompts.Texts(PromptKind::Font),
            QStringList({QFontDatabase::systemFont(QFontDatabase::GeneralFont).toString(),
                         chosen.toString()}));
  // The second colour dialog starts from yellow although the memo no longer shows it, so the last
  // colour is kept apart from the control. value() gives an empty text instead of failing when
  // there was no second dialog.
  EXPECT_EQ(prompts.Texts(PromptKind::Color).value(1), yellow.name());
}

// The occurrence found in the memo is the one selected, whatever the stored line breaks.
TEST_F(ArticleWindowTest, FindSelectsTheOccurrenceInTheMemo) {
  // The breaks are mixed so that positions in the stored text and in the memo drift apart: "aBc"
  // begins at 18 in the stored text but at 15 in the memo, where a break is one character. The
  // emoji counts as two in both.
  AddArticle(QStringLiteral("Title"), QStringLiteral("😀abc\r\nx ABC\rq\r\n\r\naBc end"));
  ShowCatalogue();
  TForm2& form = Form2();

  View([&] {
    form.SpeedButton3->click();
    EXPECT_TRUE(form.FindDialog1->isVisible());
    EXPECT_FALSE(form.FindDialog1->isModal());
    EXPECT_EQ(form.FindDialog1->FindEdit->maxLength(), 255);
    form.FindDialog1->SetFindText(QStringLiteral("abc"));

    const auto press = [&] {
      form.FindDialog1->FindNextButton->click();
      return form.DBMemo1->textCursor();
    };
    for (const QString& expected :
         {QStringLiteral("abc"), QStringLiteral("ABC"), QStringLiteral("aBc")}) {
      const QTextCursor hit = press();
      EXPECT_EQ(hit.selectedText(), expected);
      // The selection's start is checked against the memo's own text, so a hit counted in stored
      // positions would fail from the second occurrence on.
      EXPECT_EQ(form.DBMemo1->toPlainText().mid(hit.selectionStart(), 3), expected);
    }
    EXPECT_EQ(prompts.Count(PromptKind::Message), 0);
    // After the third hit the search finds nothing more: it clears the selection and says so once,
    // and the press after that starts again from the top.
    EXPECT_FALSE(press().hasSelection());
    EXPECT_EQ(prompts.Texts(PromptKind::Message), QStringList{QStringLiteral("Не найдено!!!")});
    EXPECT_EQ(press().selectedText(), QStringLiteral("abc"));

    // A selection made by hand that equals the search text: the search goes on after it.
    QTextCursor byHand = form.DBMemo1->textCursor();
    // indexOf minds the case here, so it passes over "abc" and gives the second occurrence, which
    // is then selected by moving the cursor with its anchor kept.
    const int second = int(form.DBMemo1->toPlainText().indexOf(QStringLiteral("ABC")));
    byHand.setPosition(second);
    byHand.setPosition(second + 3, QTextCursor::KeepAnchor);
    form.DBMemo1->setTextCursor(byHand);
    EXPECT_EQ(press().selectedText(), QStringLiteral("aBc"));

    // Showing the dialog again keeps it and its text.
    form.SpeedButton3->click();
    EXPECT_EQ(form.FindDialog1->FindText(), QStringLiteral("abc"));
    form.close();
  });
  // The find dialog is a window of its own, so closing the article has to hide it too.
  EXPECT_FALSE(form.FindDialog1->isVisible());
}

TEST_F(ArticleWindowTest, TheFindDialogOpensClearOfTheTextItSearches) {
  AddArticle(QStringLiteral("Title"), QStringLiteral("text"));
  ShowCatalogue();
  TForm2& form = Form2();
  View([&] {
    form.SpeedButton3->click();
    // The memo's rectangle is taken to screen coordinates to match the dialog's, whose frame
    // includes the title bar.
    const QRect text(form.DBMemo1->mapToGlobal(QPoint(0, 0)), form.DBMemo1->size());
    EXPECT_FALSE(form.FindDialog1->frameGeometry().intersects(text))
        << form.FindDialog1->frameGeometry().x() << "," << form.FindDialog1->frameGeometry().y();
    form.close();
  });
}

TEST_F(ArticleWindowTest, AttachAndSaveButtonsOpenTheirDialogs) {
  AddArticle(QStringLiteral("Title"), QStringLiteral("text"));
  ShowCatalogue();
  TForm2& form = Form2();
  TForm3& attach = windows_->Form3();
  TForm5& save = windows_->Form5();

  Edit([&] {
    // A line left over from before must be gone when the dialog shows, so opening it has to clear
    // the list.
    attach.ListBox1->addItem(QStringLiteral("/left/over"));
    // Queued inside an action that is itself running from the window's loop: the click on
    // SpeedButton4 starts a second modal loop, which runs this, and rejecting the dialog brings
    // control back to close the window.
    WhenShown(attach, [&] {
      EXPECT_EQ(attach.ListBox1->count(), 0);
      attach.reject();
    });
    form.SpeedButton4->click();
    form.close();
  });
  View([&] {
    WhenShown(save, [&] { save.reject(); });
    form.SpeedButton5->click();
    form.close();
  });
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

}  // namespace

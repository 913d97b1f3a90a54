#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <optional>

#include "article/TForm2.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "platform/testing/CatalogueTest.h"

namespace {

using velmora::testing::PromptKind;

// Two copies of Velmora on one catalogue, a file or a database of the test server: this window
// edits an article while "the other copy" (the test, on a connection of its own) changes or
// deletes it.
class EditConflictTest : public velmora::testing::CatalogueTest,
                         public ::testing::WithParamInterface<bool> {
 protected:
  // The base fixture asks this to pick the backend: false gives the file, true the server.
  bool UsesServer() const override { return GetParam(); }
  void SetUp() override {
    CatalogueTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before rows and windows are made.
    if (IsSkipped() || HasFatalFailure()) return;
    id_ = AddArticle(QStringLiteral("Заметки"), QStringLiteral("начало"));
    windows_.emplace(CataloguePath());
    windows_->Form1().FormShow();
  }
  void TearDown() override {
    windows_.reset();
    CatalogueTest::TearDown();
  }

  // Opens the article in edit mode, types a new text, lets the other copy act, then tries to
  // close the window once. Returns whether the window closed.
  bool EditWhileOtherCopyActs(const QString& otherCopy) {
    TForm2& article = windows_->Form2();
    bool closed = false;
    // The order matters: the row is already being edited when the other copy's statement runs, so
    // the window holds an outdated version by the time it closes. The locals may be captured by
    // reference because Button5Click returns after the modal window ends.
    QTimer::singleShot(0, &article, [&] {
      article.DBMemo1->setPlainText(QStringLiteral("моя правка"));
      Exec(otherCopy);
      article.close();
      closed = !article.isVisible();
      // A window kept open by the conflict would block Button5Click for good, so it is ended here
      // without another attempt to post.
      if (!closed) article.done(QDialog::Rejected);
    });
    windows_->Form1().Button5Click();
    return closed;
  }

  QVariant Text() {
    return Scalar(QStringLiteral("select item from [table] where id=%1").arg(id_));
  }

  qint64 id_ = 0;
  std::optional<VelmoraWindows> windows_;
};

INSTANTIATE_TEST_SUITE_P(Backends, EditConflictTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& backend) {
                           return backend.param ? "Server" : "File";
                         });

TEST_P(EditConflictTest, AChangeByAnotherCopyIsNeverOverwrittenUnasked) {
  // answer is the index of the choice the user picks, closes tells whether the window goes away,
  // and stored is the text in the database afterwards.
  struct Case {
    int answer;
    bool closes;
    QString stored;
  };
  const Case cases[] = {
      {0, true, QStringLiteral("моя правка")},     // write this version over the other one
      {1, false, QStringLiteral("чужая правка")},  // drop it and show the stored one
      {2, false, QStringLiteral("чужая правка")},  // go on editing
  };
  for (const Case& c : cases) {
    // Puts the text back after the previous case and then refreshes the list, so that each case
    // starts its edit from the same stored version.
    Exec(QStringLiteral("update [table] set item='начало' where id=%1").arg(id_));
    windows_->Form1().PageControl1Change();
    prompts.Clear();
    prompts.choiceAnswers = {c.answer};
    const bool closed = EditWhileOtherCopyActs(
        QStringLiteral("update [table] set item='чужая правка' where id=%1").arg(id_));
    EXPECT_EQ(closed, c.closes) << c.answer;
    EXPECT_EQ(Text().toString(), c.stored) << c.answer;
    const QStringList questions = prompts.Texts(PromptKind::Choice);
    // One close asks one question, and the question names the article by its title.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("«Заметки»"))) << questions[0].toStdString();
    EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
    // Only this answer replaces the typed text: the window stays open and shows the other copy's
    // version.
    if (c.answer == 1) {
      EXPECT_EQ(windows_->Form2().DBMemo1->toPlainText(), QStringLiteral("чужая правка"));
    }
  }
}

TEST_P(EditConflictTest, AnArticleDeletedElsewhereCanBeKeptAsANewOneOrDropped) {
  prompts.choiceAnswers = {0};
  EXPECT_TRUE(EditWhileOtherCopyActs(QStringLiteral("delete from [table] where id=%1").arg(id_)));
  // The kept article is a new row: the old id is excluded, and the title has to survive although
  // only the text was typed in this window.
  EXPECT_EQ(Scalar(QStringLiteral("select count(*) from [table] where item='моя правка' and "
                                  "nameitem='Заметки' and dele=true and id<>%1")
                       .arg(id_))
                .toLongLong(),
            1);
  EXPECT_TRUE(prompts.Texts(PromptKind::Choice).front().contains(QStringLiteral("удалили")));

  const qint64 second = AddArticle(QStringLiteral("Вторая"), QStringLiteral("t"));
  windows_->Form1().PageControl1Change();
  velmora::db::Query& live = *windows_->Form1().ADOQuery1;
  for (int row = 0; row < live.RecordCount(); ++row) {
    live.MoveTo(row);
    if (live.Value("id").toLongLong() == second) break;
  }
  // Text() and the delete statement work on id_, so from here on they mean the second article.
  id_ = second;
  prompts.Clear();
  // With a deleted row, answer 1 drops the edit and closes the window, whereas after a change the
  // same index keeps it open.
  prompts.choiceAnswers = {1};
  const int before = live.RecordCount();
  EXPECT_TRUE(EditWhileOtherCopyActs(QStringLiteral("delete from [table] where id=%1").arg(id_)));
  // Still the one copy kept in the first half; the dropped edit has added none.
  EXPECT_EQ(
      Scalar(QStringLiteral("select count(*) from [table] where item='моя правка'")).toLongLong(),
      1);
  EXPECT_EQ(live.RecordCount(), before - 1);
}

TEST_P(EditConflictTest, ShowingTheStoredVersionKeepsMineOnTheClipboardAndSaysSo) {
  prompts.choiceAnswers = {1};
  TForm2& article = windows_->Form2();
  bool closed = false;
  QTimer::singleShot(0, &article, [&] {
    QTest::keyClicks(article.DBEdit1, " 2");
    article.DBMemo1->setPlainText(QStringLiteral("моя правка\nвторая строка"));
    Exec(QStringLiteral("update [table] set item='чужая правка' where id=%1").arg(id_));
    article.close();
    EXPECT_TRUE(article.isVisible());
    EXPECT_EQ(article.DBMemo1->toPlainText(), QStringLiteral("чужая правка"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Заметки 2\n\nмоя правка\nвторая строка"));
    EXPECT_TRUE(article.Panel1->isVisible());
    EXPECT_FALSE(article.Button3->isVisible());
    EXPECT_TRUE(article.Label5->text().contains(QStringLiteral("буфер обмена")));
    article.close();
    closed = !article.isVisible();
    if (!closed) article.done(QDialog::Rejected);
  });
  windows_->Form1().Button5Click();
  EXPECT_TRUE(closed);
  const QStringList questions = prompts.Texts(PromptKind::Choice);
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains(QStringLiteral("буфер обмена"))) << questions[0].toStdString();
  EXPECT_EQ(Text().toString(), QStringLiteral("чужая правка"));
}

// A fixture name of its own lets these tests run on the server alone, since the session functions
// used below belong to PostgreSQL.
class LostServerTest : public EditConflictTest {};

INSTANTIATE_TEST_SUITE_P(Backends, LostServerTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Server"; });

TEST_P(LostServerTest, AnEditOutlivesALostSessionAndIsWrittenOnceTheServerAnswers) {
  TForm2& article = windows_->Form2();
  // Both flags start with the opposite of what is expected, so the test also fails if the timer's
  // action never runs.
  bool firstClose = true;
  bool secondClose = false;
  QTimer::singleShot(0, &article, [&] {
    article.DBMemo1->setPlainText(QStringLiteral("набрано до обрыва"));
    // Ends every session on this database except the one that runs the statement, which cuts off
    // the windows' connection and leaves the test's own working.
    Exec(
        QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                       "where datname=current_database() and pid<>pg_backend_pid()"));
    // The first close meets the lost connection: one error is shown, and the window stays open
    // with the typed text. The second close needs no new typing and writes that same text.
    article.close();
    firstClose = !article.isVisible();
    EXPECT_EQ(article.DBMemo1->toPlainText(), QStringLiteral("набрано до обрыва"));
    article.close();
    secondClose = !article.isVisible();
    if (!secondClose) article.done(QDialog::Rejected);
  });
  windows_->Form1().Button5Click();
  EXPECT_FALSE(firstClose);
  EXPECT_TRUE(secondClose);
  const QStringList errors = prompts.Texts(PromptKind::Error);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("потеряна"))) << errors[0].toStdString();
  EXPECT_EQ(Text().toString(), QStringLiteral("набрано до обрыва"));
}

}  // namespace

/*
 * Checks how the catalogue window behaves when the server stops answering or ends its sessions.
 * The tests find the server's processes over a separate connection, halt them for the length of a
 * scope, and let a polling timer play the user who cancels the wait. A search and a store must be
 * cancellable without an error and work when repeated, painting must not wait, and after lost
 * sessions a read recovers by itself while a write reports that nothing was stored. A watcher has
 * to exist before the action it watches, as the action blocks until the wait is cancelled.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/tests/CatalogueWindowTest.h"
#include "package/FileIo.h"
#include "platform/engine/Connection.h"
#include "platform/testing/ServerProcesses.h"
#include "table/CurrentArticle.h"
#include "table/PendingPackage.h"

namespace {

using velmora::testing::PromptKind;
using velmora::testing::StoppedProcesses;

// What the progress window showed when it was found waiting.
struct WaitSeen {
  QString caption;
  QString label;
  QString button;
  bool modal = false;
};

// Finds the progress window once it shows a wait for the server, notes it and presses its
// "Отмена", as the user would.
class CancelWhenWaiting {
 public:
  CancelWhenWaiting() {
    look_.setInterval(20);
    QObject::connect(&look_, &QTimer::timeout, [this] { Look(); });
    look_.start();
  }

  std::optional<WaitSeen> seen;

 private:
  void Look() {
    // Only the first wait is cancelled, so a later one in the same test would be left alone.
    if (seen) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QProgressDialog*>(window);
      // The label tells a wait for the server from an ordinary progress window, such as the one a
      // store shows while it advances.
      if (dialog == nullptr || !dialog->isVisible() ||
          !dialog->labelText().contains(QStringLiteral("Ожидание ответа сервера каталога"))) {
        continue;
      }
      auto* cancel = dialog->findChild<QPushButton*>();
      // Everything is copied before the click, since the click may close the window.
      seen = WaitSeen{dialog->windowTitle(), dialog->labelText(),
                      cancel != nullptr ? cancel->text() : QString(),
                      dialog->windowModality() != Qt::NonModal};
      if (cancel != nullptr) cancel->click();
      return;
    }
  }

  QTimer look_;
};

// The real windows on a database of the test server, whose processes the test stops, ends and
// lets go on.
class ServerWaitTest : public CatalogueWindowTest {
 protected:
  bool UsesServer() const override { return true; }

  // The backends of the window's sessions.
  std::vector<int> WindowSessions() {
    velmora::db::Connection admin(CataloguePath());
    return velmora::testing::SessionProcesses(admin);
  }
  int ServerProcess() {
    velmora::db::Connection admin(CataloguePath());
    return velmora::testing::ServerProcess(admin);
  }
  void EndWindowSessions() {
    velmora::db::Connection admin(CataloguePath());
    velmora::testing::EndSessions(admin);
  }
  qint64 Parts() {
    velmora::db::Connection check(CataloguePath());
    // Without the table the query itself would fail, so a catalogue that lacks it counts as zero
    // parts.
    if (!check.HasTable(QStringLiteral("package_parts"))) return 0;
    return Scalar(QStringLiteral("SELECT count(*) FROM package_parts")).toLongLong();
  }
};

TEST_F(ServerWaitTest, ASearchTheStoppedServerLeavesUnansweredShowsTheProgressWindowAndCancels) {
  AddArticle(QStringLiteral("Фьорд"), QStringLiteral("о фьордах"));
  AddArticle(QStringLiteral("Озеро"), QStringLiteral("об озёрах"));
  Start();
  std::vector<int> server = WindowSessions();
  ASSERT_FALSE(server.empty());
  // The server's own process is halted along with the sessions, so that a connection the search
  // might open anew gets no answer either.
  server.push_back(ServerProcess());
  Form1().Edit1->setText(QStringLiteral("фьорд"));
  const CancelWhenWaiting user;
  {
    // The processes go on when this block ends. The click has to return before that, which it does
    // only because the watcher cancels.
    const StoppedProcesses stopped(server);
    Form1().Button1->click();
  }
  ASSERT_TRUE(user.seen);
  EXPECT_EQ(user.seen->caption, QStringLiteral("Velmora"));
  EXPECT_TRUE(
      user.seen->label.contains(QString::fromStdString(Form1().ADOConnection1.File().string())))
      << user.seen->label.toStdString();
  EXPECT_EQ(user.seen->button, QStringLiteral("Отмена"));
  EXPECT_TRUE(user.seen->modal);
  // Stopped by the user: nothing to tell.
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0)
      << prompts.Texts(PromptKind::Error).join(u'\n').toStdString();

  // The field still holds the text, so this repeats the cancelled search, now with the server
  // answering.
  Form1().Button1->click();
  AwaitSearch();
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{QStringLiteral("Фьорд")});
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

// A search that ran to its end leaves its session to the next one, which so needs no login.
TEST_F(ServerWaitTest, SearchesOneAfterAnotherReadOnOneSession) {
  AddArticle(QStringLiteral("Фьорд"), QStringLiteral("о фьордах"));
  AddArticle(QStringLiteral("Озеро"), QStringLiteral("об озёрах"));
  Start();
  const auto search = [this](const QString& text) {
    Form1().Edit1->setText(text);
    Form1().Button1->click();
    AwaitSearch();
    std::vector<int> sessions = WindowSessions();
    // Sorted so that the two lists compare equal whatever order the processes are reported in. A
    // search that had begun a session of its own would change the list.
    std::sort(sessions.begin(), sessions.end());
    return sessions;
  };
  const std::vector<int> first = search(QStringLiteral("фьорд"));
  EXPECT_EQ(search(QStringLiteral("озер")), first);
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{QStringLiteral("Озеро")});
  // A session the server ended meanwhile is begun again.
  EndWindowSessions();
  search(QStringLiteral("фьорд"));
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{QStringLiteral("Фьорд")});
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0)
      << prompts.Texts(PromptKind::Error).join(u'\n').toStdString();
}

TEST_F(ServerWaitTest, AStoreTheStoppedServerLeavesUnansweredIsCancelledWithNothingWritten) {
  const qint64 id = AddArticle(QStringLiteral("Заметки"), QStringLiteral("начало"));
  Start();
  // Parts enough that the store is stopped with some written and more to come.
  const std::string package(std::size_t{32} << 20, 'x');
  TForm2& article = Form2();
  const std::vector<int> sessions = WindowSessions();
  ASSERT_FALSE(sessions.empty());
  // Optional, so that the timer can halt the sessions in the middle of the store and the test can
  // let them go on at a moment of its choosing.
  std::optional<StoppedProcesses> stopped;
  QTimer stopper;
  stopper.setInterval(5);
  QObject::connect(&stopper, &QTimer::timeout, [&] {
    if (stopped) return;
    for (const QProgressDialog* store : article.findChildren<QProgressDialog*>()) {
      // Strictly between 0 and the maximum means that some of the store is done and some still to
      // come, so a cancel here has something to undo.
      if (store->value() > 0 && store->value() < store->maximum()) stopped.emplace(sessions);
    }
  });
  const CancelWhenWaiting user;
  bool stayedOpen = false;
  QString keptText;
  QVariant storedText;
  // Starts at -1, so that the check for 0 fails if the step below never ran.
  qint64 storedParts = -1;
  bool closedAfter = false;
  // Button5Click does not return while the article window is open, so the work is queued
  // beforehand and runs in that window's event loop. Results are kept in locals and checked after
  // the window has gone.
  QTimer::singleShot(0, &article, [&] {
    article.DBMemo1->setPlainText(QStringLiteral("правка"));
    auto pending = Form1().Article().NewPendingPackage();
    // Records the failure without leaving the lambda: an early return would skip the closing below
    // and keep Button5Click from returning.
    if (!velmora::package::WriteAll(pending->Fd(), package)) ADD_FAILURE() << "no package";
    Form1().Article().ReplacePackage(std::move(pending));
    stopper.start();
    // Closing starts the store. The halt, the wait and the cancel all take place inside this call.
    article.close();
    // Must come before the sessions are released. A timer still running would halt the second
    // store as well, and the watcher, having seen its one wait, would not cancel that.
    stopper.stop();
    stayedOpen = article.isVisible();
    keptText = article.DBMemo1->toPlainText();
    EXPECT_TRUE(stopped.has_value());
    stopped.reset();
    storedText = Scalar(QStringLiteral("SELECT item FROM \"table\" WHERE id=%1").arg(id));
    storedParts = Parts();
    article.close();
    closedAfter = !article.isVisible();
    // Forces the window shut if the second store failed, so that the test ends with a failed check
    // and does not hang.
    if (!closedAfter) article.done(QDialog::Rejected);
  });
  Form1().Button5Click();

  ASSERT_TRUE(user.seen);
  EXPECT_EQ(user.seen->button, QStringLiteral("Отмена"));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0)
      << prompts.Texts(PromptKind::Error).join(u'\n').toStdString();
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(keptText, QStringLiteral("правка"));
  EXPECT_EQ(storedText.toString(), QStringLiteral("начало"));
  EXPECT_EQ(storedParts, 0);
  // The program goes on: the same edit is stored once the server answers.
  EXPECT_TRUE(closedAfter);
  EXPECT_EQ(Scalar(QStringLiteral("SELECT item FROM \"table\" WHERE id=%1").arg(id)).toString(),
            QStringLiteral("правка"));
  // The package of 32 MiB makes 8 parts, 4 MiB each on average.
  EXPECT_EQ(Parts(), 8);
}

TEST_F(ServerWaitTest, RowsPaintedWhileTheServerLeavesThemUnansweredShowEmptyAtOnce) {
  // More rows than the grid reads in one block, so that the last ones are read when shown.
  Exec(
      QStringLiteral("INSERT INTO [table](nameitem) "
                     "SELECT 'Статья ' || n FROM generate_series(1, 200) AS n"));
  Start();
  velmora::ui::DBGrid& grid = *Form1().DBGrid1;
  const QAbstractItemModel& rows = *grid.model();
  ASSERT_EQ(rows.rowCount(), 200);
  const CancelWhenWaiting user;
  {
    const StoppedProcesses stopped(WindowSessions());
    // Scrolling brings unread rows into view, and repaint() paints them at once, while the
    // sessions are still halted.
    grid.scrollToBottom();
    grid.viewport()->repaint();
  }
  // No progress window inside the painting, and no wait for each cell.
  EXPECT_FALSE(user.seen);
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
  QApplication::processEvents();
  // Rows count from 0, so row 199 is article 200; its title is there once the server answers
  // again.
  EXPECT_EQ(rows.data(rows.index(199, 1)).toString(), QStringLiteral("Статья 200"));
}

TEST_F(ServerWaitTest, TheFirstReadAfterARestartSucceedsAndAWriteStillAsks) {
  AddArticle(QStringLiteral("Первая"));
  AddArticle(QStringLiteral("Вторая"));
  Start();
  const QStringList both{QStringLiteral("Первая"), QStringLiteral("Вторая")};
  // The tab change that follows has to read over sessions that no longer exist.
  EndWindowSessions();
  Form1().PageControl1->setCurrentIndex(1);
  Form1().PageControl1->setCurrentIndex(0);
  EXPECT_EQ(Titles(Form1().DBGrid1), both);
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0)
      << prompts.Texts(PromptKind::Error).join(u'\n').toStdString();

  EndWindowSessions();
  Form1().SpeedButton1->click();
  // The write is not repeated silently: the user is told that nothing was stored and asked to do
  // it again.
  ASSERT_EQ(prompts.Count(PromptKind::Error), 1);
  const QString said = prompts.Texts(PromptKind::Error)[0];
  EXPECT_TRUE(said.contains(QStringLiteral("ничего не записано"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("повторите действие"))) << said.toStdString();
  EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM \"table\"")).toLongLong(), 2);
  EXPECT_EQ(Titles(Form1().DBGrid1), both);

  Form1().SpeedButton1->click();
  EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM \"table\"")).toLongLong(), 3);
  // Still the one error from before, so the second click added its article without complaint.
  EXPECT_EQ(prompts.Count(PromptKind::Error), 1);
}

}  // namespace

/*
 * Drives the catalogue windows against a PostgreSQL server, with scripted answers standing in for
 * real dialogs. One fixture starts from a database without a catalogue and a role whose password
 * is missing from the environment, and follows the password prompt and the offer to create a
 * catalogue. The other starts from a ready catalogue and checks how the windows behave when a
 * change is refused. The tests act on the windows, then read the recorded prompts and look into
 * the database over a connection that is not the window's.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QTimer>
#include <string>

#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "catalogue/tests/CatalogueWindowTest.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/testing/CatalogueTest.h"
#include "table/ArticleTable.h"

namespace {

using velmora::testing::PromptKind;

// An empty database of the test server, reached as a role with a password that only the user
// knows: libpq's environment has none for it.
class ServerWindowTest : public velmora::testing::CatalogueTest {
 protected:
  bool UsesServer() const override { return true; }
  bool StartsWithCatalogue() const override { return false; }

  void SetUp() override {
    CatalogueTest::SetUp();
    // A skip or fatal failure in the base class only returns from its own SetUp, so it has to be
    // checked again before the server is used.
    if (IsSkipped() || HasFatalFailure()) return;
    role_ = "velmora_anna_" + std::to_string(::getpid());
    const QString role = QString::fromStdString(role_);
    Exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    Exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'секрет-1'").arg(role));
    // The role itself builds the catalogue once the offer is accepted, which takes rights that a
    // fresh role lacks.
    Exec(QStringLiteral("ALTER DATABASE \"%1\" OWNER TO %2")
             .arg(Scalar(QStringLiteral("SELECT current_database()")).toString(), role));
    const std::string uri = CataloguePath().string();
    address_ = "postgresql://" + role_ + '@' + uri.substr(uri.find('@') + 1);
    password_ = qgetenv("PGPASSWORD");
    // Must follow the Exec calls, which connect as the administrator; left set, libpq would use
    // this password for the new role too.
    qunsetenv("PGPASSWORD");
  }

  void TearDown() override {
    // Also covers a test that left early through an ASSERT; restoring twice does no harm.
    RestorePassword();
    CatalogueTest::TearDown();
  }

  // The test's own connections are the server's administrator's again.
  void RestorePassword() {
    // A null array means the variable was not set before, so it stays unset.
    if (!password_.isNull()) qputenv("PGPASSWORD", password_);
  }

  std::string role_;
  std::string address_;
  QByteArray password_;
};

TEST_F(ServerWindowTest, APasswordIsAskedForUntilTheServerTakesItAndAnEmptyDatabaseIsOffered) {
  prompts.passwordAnswers = {QStringLiteral("неверный"), QStringLiteral("секрет-1")};
  prompts.confirmAnswers = {true};
  {
    TForm1 window(address_);
    window.FormShow();
    EXPECT_TRUE(window.ADOQuery1->Active());
    EXPECT_EQ(window.ADOQuery1->RecordCount(), 0);
    // The word begins the accepted password, so a caption that showed the password would fail
    // here.
    EXPECT_FALSE(window.windowTitle().contains(QStringLiteral("секрет")));
  }
  RestorePassword();
  const QStringList asked = prompts.Texts(PromptKind::Password);
  ASSERT_EQ(asked.size(), 2);
  EXPECT_TRUE(asked[0].contains(QString::fromStdString(role_))) << asked[0].toStdString();
  ASSERT_EQ(prompts.Count(PromptKind::Confirm), 1);
  const QString offer = prompts.Texts(PromptKind::Confirm)[0];
  EXPECT_TRUE(offer.contains(QStringLiteral("нет каталога")));
  // The test's database has LC_CTYPE C: the offer says what that costs the search.
  EXPECT_TRUE(offer.contains(QStringLiteral("LC_CTYPE=C.UTF-8"))) << offer.toStdString();
  velmora::db::Connection check(CataloguePath());
  EXPECT_TRUE(velmora::table::HoldsCatalogue(check));
}

TEST_F(ServerWindowTest, CancellingThePasswordOpensNothing) {
  // A null string is the answer of a user who cancels the prompt.
  prompts.passwordAnswers = {QString()};
  TForm1 window(address_);
  EXPECT_THROW(window.FormShow(), velmora::db::PasswordNeeded);
  EXPECT_EQ(prompts.Count(PromptKind::Confirm), 0);
  RestorePassword();
  velmora::db::Connection check(CataloguePath());
  EXPECT_FALSE(velmora::table::HoldsCatalogue(check));
}

// The windows on a catalogue of the test server, reached as its administrator or as a role.
class ServerCatalogueWindowTest : public CatalogueWindowTest {
 protected:
  bool UsesServer() const override { return true; }
};

TEST_F(ServerCatalogueWindowTest, ARoleThatOnlyReadsIsToldOnceAndEveryChangeIsRefused) {
  AddArticle(QStringLiteral("Общая"), QStringLiteral("текст"));
  const velmora::testing::ServerRole vera(CataloguePath().string(), "vera",
                                          velmora::testing::Grants::Reader);
  {
    VelmoraWindows windows(vera.Address());
    windows.Form1().show();
    QApplication::processEvents();
    EXPECT_EQ(Titles(windows.Form1().DBGrid1), QStringList{QStringLiteral("Общая")});
    const QStringList told = prompts.Texts(PromptKind::Message);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("только для чтения"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QString::fromStdString(vera.Name()))) << told[0].toStdString();

    windows.Form1().SpeedButton1->click();
    prompts.confirmAnswers = {true};
    windows.Form1().SpeedButton2->click();
    // An edit opens the article for reading alone: nothing typed there could be kept.
    bool opened = false;
    // Declared after `opened`, so it is destroyed first: a timer that has not fired by then is
    // dropped and cannot write to a dead local.
    const QObject guard;
    // Queued before the click, because the click stays in the article window's modal loop; the
    // lambda runs inside that loop and ends it.
    QTimer::singleShot(0, &guard, [&] {
      if (QApplication::activeModalWidget() != &windows.Form2()) return;
      opened = windows.Form2().windowTitle() == QStringLiteral("Расматрение статьи");
      windows.Form2().done(QDialog::Rejected);
    });
    windows.Form1().SpeedButton3->click();
    EXPECT_TRUE(opened);
    const QStringList refused = prompts.Texts(PromptKind::Error);
    // One refusal for each of the first two buttons; opening the article adds none.
    ASSERT_EQ(refused.size(), 2);
    for (const QString& error : refused) {
      EXPECT_TRUE(error.contains(QStringLiteral("открыт только для чтения")))
          << error.toStdString();
      EXPECT_FALSE(error.contains(QStringLiteral("INSERT INTO"))) << error.toStdString();
    }
    EXPECT_EQ(Titles(windows.Form1().DBGrid1), QStringList{QStringLiteral("Общая")});
    EXPECT_EQ(prompts.Count(PromptKind::Message), 1);
  }
  EXPECT_EQ(Scalar(QStringLiteral("select count(*) from [table] where dele=true")).toLongLong(), 1);
}

TEST_F(ServerCatalogueWindowTest, ATextWithAZeroByteIsNotPostedAndTheArticleWindowKeepsIt) {
  const qint64 id = AddArticle(QStringLiteral("Заметки"), QStringLiteral("начало"));
  VelmoraWindows windows(CataloguePath());
  windows.Form1().FormShow();
  TForm2& article = windows.Form2();
  const QString typed = QStringLiteral("до") + QChar(u'\0') + QStringLiteral("после");
  // Starts as true, so the test also fails if the timer never runs.
  bool closed = true;
  QString kept;
  QTimer::singleShot(0, &article, [&] {
    article.DBMemo1->setPlainText(typed);
    article.close();
    closed = !article.isVisible();
    kept = article.DBMemo1->toPlainText();
    // A window that refused to close keeps its modal loop running, and Button5Click would not
    // return without this.
    if (!closed) article.done(QDialog::Rejected);
  });
  windows.Form1().Button5Click();
  EXPECT_FALSE(closed);
  EXPECT_EQ(kept, typed);
  const QStringList errors = prompts.Texts(PromptKind::Error);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(
      errors[0].contains(QStringLiteral("В тексте статьи %1 есть символ с кодом 0").arg(id)))
      << errors[0].toStdString();
  EXPECT_EQ(Scalar(QStringLiteral("select item from [table] where id=%1").arg(id)).toString(),
            QStringLiteral("начало"));
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <string>

#include "catalogue/TForm1.h"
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
    if (IsSkipped() || HasFatalFailure()) return;
    role_ = "velmora_anna_" + std::to_string(::getpid());
    const QString role = QString::fromStdString(role_);
    Exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    Exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'секрет-1'").arg(role));
    Exec(QStringLiteral("ALTER DATABASE \"%1\" OWNER TO %2")
             .arg(Scalar(QStringLiteral("SELECT current_database()")).toString(), role));
    const std::string uri = CataloguePath().string();
    address_ = "postgresql://" + role_ + '@' + uri.substr(uri.find('@') + 1);
    password_ = qgetenv("PGPASSWORD");
    qunsetenv("PGPASSWORD");
  }

  void TearDown() override {
    RestorePassword();
    CatalogueTest::TearDown();
  }

  // The test's own connections are the server's administrator's again.
  void RestorePassword() {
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
  prompts.passwordAnswers = {QString()};
  TForm1 window(address_);
  EXPECT_THROW(window.FormShow(), velmora::db::PasswordNeeded);
  EXPECT_EQ(prompts.Count(PromptKind::Confirm), 0);
  RestorePassword();
  velmora::db::Connection check(CataloguePath());
  EXPECT_FALSE(velmora::table::HoldsCatalogue(check));
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/testing/ServerDatabase.h"
#include "table/ArticleTable.h"
#include "table/CatalogueOpening.h"

namespace velmora::table {
namespace {

namespace fs = std::filesystem;

// Answers from the queues the test filled, every question kept; one nobody scripted fails the
// test and gets the cautious answer.
class ScriptedQuestions : public OpeningQuestions {
 public:
  std::optional<std::string> AskPassword(const QString& question) override {
    passwordQuestions << question;
    if (passwords.empty()) {
      ADD_FAILURE() << "unscripted password: " << question.toStdString();
      return std::nullopt;
    }
    const std::optional<std::string> answer = passwords.front();
    passwords.pop_front();
    return answer;
  }
  bool Confirm(const QString& question) override {
    confirmQuestions << question;
    if (confirms.empty()) {
      ADD_FAILURE() << "unscripted question: " << question.toStdString();
      return false;
    }
    const bool answer = confirms.front();
    confirms.pop_front();
    return answer;
  }
  void Tell(const QString& message) override { told << message; }

  std::deque<std::optional<std::string>> passwords;
  std::deque<bool> confirms;
  QStringList passwordQuestions;
  QStringList confirmQuestions;
  QStringList told;
};

TEST(CatalogueOpeningTest, AMissingFileIsOfferedAndMadeOnlyWhenTheUserAgrees) {
  const struct {
    const char* what;
    bool exists;
    std::deque<bool> answers;
    bool made;
  } cases[] = {
      {"an existing catalogue asks nothing", true, {}, true},
      {"a missing file, agreed", false, {true}, true},
      {"a missing file, declined", false, {false}, false},
  };
  for (const auto& [what, exists, answers, made] : cases) {
    SCOPED_TRACE(what);
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = dir.path().toStdString();
    const fs::path file = folder / kDatabaseFile;
    if (exists) CreateEmptyCatalogue(file);
    ScriptedQuestions questions;
    questions.confirms = answers;
    db::Connection connection(file);
    CatalogueOpening opening(connection, questions);

    if (made) {
      EXPECT_TRUE(opening.Open());
      EXPECT_TRUE(connection.Connected());
      EXPECT_TRUE(HoldsCatalogue(connection));
    } else {
      try {
        opening.Open();
        ADD_FAILURE() << "a declined catalogue opened";
      } catch (const db::EngineError& error) {
        EXPECT_NE(std::string(error.what()).find(kDatabaseFile), std::string::npos) << error.what();
      }
      EXPECT_FALSE(fs::exists(file));
    }
    ASSERT_EQ(questions.confirmQuestions.size(), answers.size());
    if (!answers.empty()) {
      const QString offer = questions.confirmQuestions[0];
      EXPECT_TRUE(offer.contains(QStringLiteral("не найден"))) << offer.toStdString();
      EXPECT_TRUE(offer.contains(QString::fromLatin1(kDatabaseFile))) << offer.toStdString();
      EXPECT_TRUE(offer.contains(QString::fromStdString(folder.string()))) << offer.toStdString();
    }
    EXPECT_TRUE(questions.passwordQuestions.isEmpty());
    EXPECT_TRUE(questions.told.isEmpty());
  }
}

// Makes a file unwritable for the length of a test: by its mode for a user, by the immutable
// attribute for root (whom modes do not stop). Inactive when this machine allows neither.
class UnwritableFile {
 public:
  explicit UnwritableFile(fs::path file) : file_(std::move(file)) {
    if (::geteuid() != 0) {
      fs::permissions(file_, fs::perms::owner_read);
      active_ = true;
    } else {
      active_ = std::system(("chattr +i '" + file_.string() + "' 2>/dev/null").c_str()) == 0;
    }
  }
  ~UnwritableFile() {
    if (!active_) return;
    if (::geteuid() != 0) {
      fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    } else {
      [[maybe_unused]] const int ignored =
          std::system(("chattr -i '" + file_.string() + "'").c_str());
    }
  }
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;
  bool Active() const { return active_; }

 private:
  fs::path file_;
  bool active_ = false;
};

TEST(CatalogueOpeningTest, ACatalogueThatCannotBeWrittenOpensWithANotice) {
  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path file = fs::path(dir.path().toStdString()) / kDatabaseFile;
  CreateEmptyCatalogue(file);
  const UnwritableFile unwritable(file);
  if (!unwritable.Active()) GTEST_SKIP() << "this machine cannot make a file read-only";
  ScriptedQuestions questions;
  db::Connection connection(file);
  EXPECT_TRUE(CatalogueOpening(connection, questions).Open());
  EXPECT_TRUE(connection.ReadOnly());
  ASSERT_EQ(questions.told.size(), 1);
  EXPECT_TRUE(questions.told[0].contains(QStringLiteral("только для чтения")))
      << questions.told[0].toStdString();
  EXPECT_TRUE(questions.told[0].contains(QString::fromStdString(file.string())))
      << questions.told[0].toStdString();
  EXPECT_TRUE(questions.confirmQuestions.isEmpty());
}

TEST(CatalogueOpeningTest, AServerDatabaseWithoutACatalogueIsOfferedOne) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const struct {
    const char* ctype;
    bool holds;
    std::deque<bool> answers;
    bool ready;
    // Whether the offer says that the search index knows Latin letters alone.
    bool latinAlone;
  } cases[] = {
      {"C", false, {true}, true, true},
      {"C.UTF-8", false, {true}, true, false},
      {"C", false, {false}, false, true},
      {"C", true, {}, true, false},
  };
  for (const auto& [ctype, holds, answers, ready, latinAlone] : cases) {
    SCOPED_TRACE(std::string(ctype) + (holds ? ", holding a catalogue" : "") +
                 (answers.empty() || answers.front() ? "" : ", declined"));
    const testing::ServerDatabase database(ctype);
    db::Connection connection(database.Uri());
    if (holds) CreateEmptyCatalogue(connection);
    connection.Close();
    ScriptedQuestions questions;
    questions.confirms = answers;

    EXPECT_EQ(CatalogueOpening(connection, questions).Open(), ready);
    db::Connection check(database.Uri());
    EXPECT_EQ(HoldsCatalogue(check), ready);
    ASSERT_EQ(questions.confirmQuestions.size(), answers.size());
    if (!answers.empty()) {
      const QString offer = questions.confirmQuestions[0];
      EXPECT_TRUE(offer.contains(QStringLiteral("нет каталога"))) << offer.toStdString();
      EXPECT_TRUE(offer.contains(QString::fromStdString(database.Name()))) << offer.toStdString();
      EXPECT_EQ(offer.contains(QStringLiteral("LC_CTYPE=C.UTF-8")), latinAlone)
          << offer.toStdString();
    }
    EXPECT_TRUE(questions.passwordQuestions.isEmpty());
    EXPECT_TRUE(questions.told.isEmpty());
  }
}

// A database holding a catalogue, reached as a role whose password only the user knows: libpq's
// environment has none for it.
class ServerPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_SKIP_WITHOUT_SERVER();
    database_.emplace();
    role_ = database_->Name() + "_reader";
    db::Connection administrator(database_->Uri());
    CreateEmptyCatalogue(administrator);
    administrator.Execute("DROP ROLE IF EXISTS " + role_ + "; CREATE ROLE " + role_ +
                          " LOGIN PASSWORD 'секрет-2'");
    const std::string uri = database_->Uri();
    address_ = "postgresql://" + role_ + '@' + uri.substr(uri.find('@') + 1);
    password_ = qgetenv("PGPASSWORD");
    qunsetenv("PGPASSWORD");
  }

  void TearDown() override {
    if (!database_) return;
    if (!password_.isNull()) qputenv("PGPASSWORD", password_);
    db::Connection(database_->Uri()).Execute("DROP ROLE IF EXISTS " + role_);
  }

  std::optional<testing::ServerDatabase> database_;
  std::string role_;
  std::string address_;
  QByteArray password_;
};

TEST_F(ServerPasswordTest, ThePasswordIsAskedAgainUntilTheServerTakesItOrTheUserCancels) {
  const struct {
    const char* what;
    std::deque<std::optional<std::string>> answers;
    bool connects;
  } cases[] = {
      {"right at once", {"секрет-2"}, true},
      {"wrong, then right", {"неверный", "тоже неверный", "секрет-2"}, true},
      {"cancelled", {std::nullopt}, false},
      {"wrong, then cancelled", {"неверный", std::nullopt}, false},
  };
  for (const auto& [what, answers, connects] : cases) {
    SCOPED_TRACE(what);
    ScriptedQuestions questions;
    questions.passwords = answers;
    db::Connection connection(address_);
    CatalogueOpening opening(connection, questions);

    if (connects) {
      EXPECT_TRUE(opening.Open());
      EXPECT_TRUE(connection.Connected());
    } else {
      EXPECT_THROW(opening.Open(), db::PasswordNeeded);
      EXPECT_FALSE(connection.Connected());
    }
    ASSERT_EQ(questions.passwordQuestions.size(), answers.size());
    for (const QString& question : questions.passwordQuestions) {
      EXPECT_TRUE(question.contains(QString::fromStdString(role_))) << question.toStdString();
      EXPECT_FALSE(question.contains(QStringLiteral("секрет"))) << question.toStdString();
    }
    EXPECT_TRUE(questions.confirmQuestions.isEmpty());
    EXPECT_TRUE(questions.told.isEmpty());
  }
}

TEST(CatalogueOpeningTest, ARoleIsToldOnceWhatItMayNotDo) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const testing::ServerDatabase database;
  db::Connection administrator(database.Uri());
  // As PostgreSQL 15 has it whatever the server: only the database's owner creates in public.
  administrator.Execute("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
  const testing::ServerRole anna(database.Uri(), "anna");
  {
    db::Connection connection(anna.Address());
    ScriptedQuestions questions;
    EXPECT_FALSE(CatalogueOpening(connection, questions).Open());
    EXPECT_TRUE(questions.confirmQuestions.isEmpty());
    ASSERT_EQ(questions.told.size(), 1);
    const std::string told = questions.told[0].toStdString();
    for (const std::string& part : {std::string("нет каталога статей"), anna.Name(),
                                    std::string("нет права CREATE на схему «public»")}) {
      EXPECT_NE(told.find(part), std::string::npos) << told;
    }
    try {
      CreateEmptyCatalogue(connection);
      ADD_FAILURE() << "a catalogue was made";
    } catch (const db::EngineError& error) {
      EXPECT_NE(error.Summary().find("нет права CREATE"), std::string::npos) << error.what();
    }
  }
  EXPECT_FALSE(HoldsCatalogue(administrator));

  CreateEmptyCatalogue(administrator);
  anna.Grant(testing::Grants::Reader);
  db::Connection connection(anna.Address());
  ScriptedQuestions questions;
  EXPECT_TRUE(CatalogueOpening(connection, questions).Open());
  ASSERT_EQ(questions.told.size(), 1);
  const std::string told = questions.told[0].toStdString();
  EXPECT_NE(told.find("открыт только для чтения: роль " + anna.Name() + " может только читать"),
            std::string::npos)
      << told;
  EXPECT_TRUE(connection.ReadOnly());
}

}  // namespace
}  // namespace velmora::table

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/tests/StringSource.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Transaction.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "platform/testing/ServerDatabase.h"
#include "table/ArticleTable.h"
#include "table/Backups.h"
#include "table/CatalogueOpening.h"
#include "table/Integrity.h"
#include "table/PackageStore.h"
#include "table/SchemaVersion.h"
#include "table/SearchIndex.h"
#include "table/tests/CareTest.h"
#include "table/tests/OlderCatalogues.h"
#include "table/tests/PackageBytes.h"

namespace velmora::table {
namespace {

namespace fs = std::filesystem;

// Answers from the queues the test filled, every question kept; one nobody scripted fails the
// test and gets the cautious answer.
class ScriptedQuestions : public OpeningQuestions {
 public:
  // The question is recorded before the queue is looked at, so an unscripted one still counts. A
  // queued nullopt stands for the user cancelling, which is why the answer is an optional inside
  // the queue.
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
  // Without a script the answer is no, so a test that forgot an answer does not go on to create or
  // upgrade anything.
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
  void Note(const QString& message) override { noted << message; }

  // Runs the work at once on the calling thread, so when Open returns the work is over. The byte
  // count is that of the latest run and is set only if the work returns normally.
  void RunLong(const QString& caption, const std::function<void(work::Progress&)>& work) override {
    longWork << caption;
    Progress progress(cancelLongWork);
    work(progress);
    bytesCounted = progress.bytes;
  }

  // Counts the bytes the work says it moved, and cancels it at its first question when asked to.
  struct Progress final : work::Progress {
    explicit Progress(bool cancelling) : cancel(cancelling) {}
    void SetMaximum(int) override {}
    void SetPosition(int) override {}
    void AddBytes(std::uint64_t added) override { bytes += added; }
    // Gives the same answer from the first call on, so a cancelled run stops at the first point
    // where the work asks.
    bool Cancelled() override { return cancel; }
    bool cancel;
    std::uint64_t bytes = 0;
  };

  // Answers are taken from the front, one for each question. Tests compare the number of questions
  // with the number of answers they queued, which shows that none was left over and none was
  // missing.
  std::deque<std::optional<std::string>> passwords;
  std::deque<bool> confirms;
  QStringList passwordQuestions;
  QStringList confirmQuestions;
  QStringList told;
  QStringList noted;
  QStringList longWork;
  bool cancelLongWork = false;
  std::uint64_t bytesCounted = 0;
};

TEST(CatalogueOpeningTest, AMissingFileIsOfferedAndMadeOnlyWhenTheUserAgrees) {
  // The number of answers doubles as the number of questions expected: an existing file has none
  // and so must open without asking.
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
    // Made before the connection under test exists, so that one starts from a file already on
    // disk.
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
        // For a local file a refusal ends in an EngineError naming the file, and no empty file may
        // be left behind by the attempt.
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
      // The offer has to say that the file was not found and give both its name and its folder, so
      // that the user can notice a wrong location.
      EXPECT_TRUE(offer.contains(QStringLiteral("не найден"))) << offer.toStdString();
      EXPECT_TRUE(offer.contains(QString::fromLatin1(kDatabaseFile))) << offer.toStdString();
      EXPECT_TRUE(offer.contains(QString::fromStdString(folder.string()))) << offer.toStdString();
    }
    EXPECT_TRUE(questions.passwordQuestions.isEmpty());
    EXPECT_TRUE(questions.told.isEmpty());
  }
}

// The user's own catalogue is nobody's choice to confirm: made at once, and where it lives noted
// the one time it is made.
TEST(CatalogueOpeningTest, AMissingFileToCreateIsMadeWithoutAQuestionAndNotedOnce) {
  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path file = fs::path(dir.path().toStdString()) / "velmora" / kDatabaseFile;
  // The test makes the parent folder itself; what is checked here is the creation of the file
  // alone.
  fs::create_directories(file.parent_path());
  // Both rounds use the same path with new questions and a new connection, so the second meets the
  // file the first one made and has to stay silent.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first start" : "second start");
    ScriptedQuestions questions;
    db::Connection connection(file);
    EXPECT_TRUE(CatalogueOpening(connection, questions, MissingFile::Create).Open());
    EXPECT_TRUE(HoldsCatalogue(connection));
    EXPECT_TRUE(questions.confirmQuestions.isEmpty());
    EXPECT_TRUE(questions.told.isEmpty());
    EXPECT_EQ(questions.noted,
              first ? QStringList{QStringLiteral("Ваш каталог статей создан в файле %1")
                                      .arg(QString::fromStdString(file.string()))}
                    : QStringList{});
  }
}

// Makes a file unwritable for the length of a test: by its mode for a user, by the immutable
// attribute for root (whom modes do not stop). Inactive when this machine allows neither.
class UnwritableFile {
 public:
  // The path goes to the shell in single quotes. A chattr that fails, for example on a file system
  // without the attribute, leaves the object inactive, and the test can then skip itself.
  explicit UnwritableFile(fs::path file) : file_(std::move(file)) {
    if (::geteuid() != 0) {
      fs::permissions(file_, fs::perms::owner_read);
      active_ = true;
    } else {
      active_ = std::system(("chattr +i '" + file_.string() + "' 2>/dev/null").c_str()) == 0;
    }
  }
  // Has to run before the temporary folder is removed, since an immutable file cannot be deleted.
  // An object declared after its QTemporaryDir is destroyed first, which gives that order.
  ~UnwritableFile() {
    if (!active_) return;
    if (::geteuid() != 0) {
      fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    } else {
      [[maybe_unused]] const int ignored =
          std::system(("chattr -i '" + file_.string() + "'").c_str());
    }
  }
  // A copy would make the file writable again when destroyed, while the original still claims to
  // protect it.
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
  // The order matters: the catalogue has to be complete before the file is locked against writing.
  CreateEmptyCatalogue(file);
  const UnwritableFile unwritable(file);
  if (!unwritable.Active()) GTEST_SKIP() << "this machine cannot make a file read-only";
  ScriptedQuestions questions;
  db::Connection connection(file);
  // Being unable to write is not a failure: Open returns true, the connection reports itself
  // read-only, and the user is told once.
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
    // Closed so that Open has to make the connection itself, as it would at program start.
    connection.Close();
    ScriptedQuestions questions;
    questions.confirms = answers;

    // Unlike a local file, a declined server database gives false and no exception.
    EXPECT_EQ(CatalogueOpening(connection, questions).Open(), ready);
    // Looks through a second connection, which sees only what was really committed.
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
    // A skipped SetUp is still followed by TearDown in GoogleTest, so the optional database is
    // also the sign of whether there is anything to undo.
    VELMORA_SKIP_WITHOUT_SERVER();
    database_.emplace();
    role_ = database_->Name() + "_reader";
    db::Connection administrator(database_->Uri());
    CreateEmptyCatalogue(administrator);
    // Roles belong to the whole server and not to one database, so one left by an interrupted run
    // could still exist under this name.
    administrator.Execute("DROP ROLE IF EXISTS " + role_ + "; CREATE ROLE " + role_ +
                          " LOGIN PASSWORD 'секрет-2'");
    const std::string uri = database_->Uri();
    // Keeps the host and database of the original address and replaces all that stands before the
    // '@' with the new role, giving no password.
    address_ = "postgresql://" + role_ + '@' + uri.substr(uri.find('@') + 1);
    // libpq takes a password from PGPASSWORD by itself. With the variable set, the server would
    // refuse that one, or the prompts under test would not come as expected, so it is saved and
    // removed for the length of the test.
    password_ = qgetenv("PGPASSWORD");
    qunsetenv("PGPASSWORD");
  }

  void TearDown() override {
    if (!database_) return;
    // Put back before the next line connects, because the owner's connection may depend on it. A
    // null array means the variable was not set at all, which differs from its being set and
    // empty.
    if (!password_.isNull()) qputenv("PGPASSWORD", password_);
    db::Connection(database_->Uri()).Execute("DROP ROLE IF EXISTS " + role_);
  }

  std::optional<testing::ServerDatabase> database_;
  std::string role_;
  std::string address_;
  QByteArray password_;
};

TEST_F(ServerPasswordTest, ThePasswordIsAskedAgainUntilTheServerTakesItOrTheUserCancels) {
  // Each refused password must lead to one more question: two wrong answers and a right one make
  // three. Cancelling ends the loop with PasswordNeeded, whether it comes first or after a wrong
  // attempt.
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
      // The prompt names the role, but must not repeat any part of the password back to the
      // screen.
      EXPECT_FALSE(question.contains(QStringLiteral("секрет"))) << question.toStdString();
    }
    EXPECT_TRUE(questions.confirmQuestions.isEmpty());
    EXPECT_TRUE(questions.told.isEmpty());
  }
}

// How the large package is stored: in the article's own value, in parts written by hand with no
// table of marks, or in parts and marks written by today's StorePackage.
enum class Parts { None, WithoutMarks, Marked };

// One kind of catalogue older Velmoras left behind.
struct OlderKind {
  const char* what;
  std::string schema;
  // The start-up care made the search index and stopped after its first step.
  bool indexBegun;
  Parts parts;
};

const std::string& LargePackage() {
  // Built once, with a fixed second argument, so every caller compares with the same 10,000 bytes,
  // and views into the string stay valid until the program ends.
  static const std::string bytes = RandomBytes(10000, 7);
  return bytes;
}

// Three articles: a package in its value, one in the recycle bin, and a large package, in parts
// where the kind has them.
void MakeOlderCatalogue(const fs::path& file, const OlderKind& kind) {
  // The schema runs as one transaction. The three articles added next get the ids 1, 2 and 3 in
  // the new table, and the upgrade test relies on those numbers.
  db::CreateDatabase(file, ("BEGIN;" + kind.schema + "COMMIT;").c_str());
  db::Connection connection(file);
  testing::AddExactArticle(connection, "Первая", "текст про кошку", true, "маленький пакет");
  testing::AddExactArticle(connection, "Вторая", "в корзине", false);
  // Where the kind keeps parts, the article is added without a package, and the parts are stored
  // in a second step under its id.
  const std::int64_t large = testing::AddExactArticle(
      connection, "Третья", "ещё про собаку", true,
      kind.parts == Parts::None ? std::optional(LargePackage()) : std::nullopt);
  if (kind.parts == Parts::WithoutMarks) {
    const db::CursorPtr part =
        connection.Prepare("INSERT INTO package_parts(article, part, bytes) VALUES(?, ?, ?)");
    // Part 0 takes bytes 0 to 4999 and part 1 takes bytes 5000 to 9999, together the whole
    // package.
    for (int index = 0; index < 2; ++index) {
      // SQLite does not accept new bindings on a statement that has been stepped until it is
      // reset.
      part->Reset();
      part->BindInt(1, large);
      part->BindInt(2, index);
      part->BindBytes(3, std::string_view(LargePackage()).substr(index * 5000, 5000));
      part->Run();
    }
  } else if (kind.parts == Parts::Marked) {
    // Past a lowered limit, so that today's store makes the tables of parts as it always did.
    connection.LimitValueLength(4096);
    testing::StringSource source(LargePackage());
    db::Transaction transaction(connection);
    StorePackage(connection, large, source);
    transaction.Commit();
  }
  if (kind.indexBegun) {
    // The stop is requested before the build begins, so Build gives up early and returns false,
    // leaving an index that exists but is not filled.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(SearchIndex(file, 1).Build({}, stop.get_token()));
  }
}

std::vector<OlderKind> OlderKinds() {
  // Table and search index created together, the common base of the three kinds that already had a
  // complete index schema.
  const std::string indexed = std::string(kOlderTable) + SearchIndexSchema();
  return {
      {"the first builds of 0.2", kFirstTable, false, Parts::None},
      {"0.2", kOlderTable, false, Parts::None},
      {"the index begun by the start-up care", kOlderTable, true, Parts::None},
      {"made whole, as the import from the Windows version did", indexed, false, Parts::None},
      {"the first packages in parts, without marks", indexed + kFirstParts, false,
       Parts::WithoutMarks},
      {"parts and marks made by the first large package", indexed, false, Parts::Marked},
  };
}

struct StoredArticle {
  std::int64_t id;
  QString title;
  QString text;
  bool live;
  std::string package;
  // Compares every field, so a snapshot also catches a changed id, a lost recycle-bin flag or a
  // single altered package byte.
  bool operator==(const StoredArticle&) const = default;
};

std::vector<StoredArticle> ArticlesOf(const fs::path& file) {
  db::Connection connection(file);
  const db::CursorPtr read =
      connection.Prepare("SELECT id, nameitem, item, dele FROM [table] ORDER BY id");
  // Rows come in id order, so two snapshots can be compared as plain vectors, and position 2 is
  // the article with the large package.
  std::vector<StoredArticle> articles;
  while (read->Step()) {
    const std::int64_t id = read->Int(0);
    // The package is read through the store and not from a column, so the value is the same
    // whether it lies in one piece or in parts. That makes snapshots from before and after an
    // upgrade comparable.
    articles.push_back({id, read->Value(1).toString(), read->Value(2).toString(), read->Int(3) != 0,
                        ReadWhole(*OpenStoredPackage(connection, id))});
  }
  return articles;
}

std::string Text(const fs::path& file, const std::string& sql) {
  db::Connection connection(file);
  // A statement that cannot be prepared, for instance because its table does not exist, gives an
  // empty string, as does a query with no rows. The upgrade test uses this to tell whether an
  // index had been begun.
  const db::CursorPtr read = connection.TryPrepare(sql);
  return read && read->Step() ? read->Value(0).toString().toStdString() : std::string();
}

std::string ObjectsOf(const fs::path& file) {
  // SQLite stores a null sql for the indexes it makes by itself. Without coalesce the whole joined
  // text would be null and group_concat would leave that object out of the snapshot.
  return Text(file,
              "SELECT group_concat(type || ' ' || name || ': ' || coalesce(sql, ''), '; ') FROM "
              "(SELECT * FROM sqlite_schema ORDER BY name)");
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  // With the error code, a folder that does not exist gives an empty list and no exception, so "no
  // copies" and "no folder" read the same.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
  return files;
}

std::set<std::int64_t> Found(db::Connection& connection, const Search& search) {
  const db::CursorPtr read = connection.Prepare(search.statement.toStdString());
  // Parameter positions start at 1. Values are matched by name, so one name used at several
  // positions is bound at each of them.
  for (int index = 1; index <= read->ParameterCount(); ++index) {
    for (const auto& [name, value] : search.parameters) {
      if (read->ParameterName(index) == name) read->Bind(index, value);
    }
  }
  // A set, because the test cares which articles were found and not how they are ranked.
  std::set<std::int64_t> ids;
  while (read->Step()) ids.insert(read->Int(0));
  return ids;
}

TEST(SchemaVersionTest, EveryOlderKindOfFileIsUpgradedAfterACheckedCopyAndKeepsWorking) {
  for (const OlderKind& kind : OlderKinds()) {
    SCOPED_TRACE(kind.what);
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path file = fs::path(dir.path().toStdString()) / kDatabaseFile;
    MakeOlderCatalogue(file, kind);
    const std::vector<StoredArticle> articles = ArticlesOf(file);
    // Proves the prepared file really is a readable older catalogue before the upgrade is blamed
    // for anything.
    ASSERT_EQ(articles.size(), 3u);
    ASSERT_EQ(articles[2].package, LargePackage());
    const std::string objects = ObjectsOf(file);
    // Holds the index's progress as "built/last", or an empty string for kinds that have no search
    // index yet.
    const std::string indexState =
        Text(file, "SELECT built || '/' || last FROM table_search_state");

    ScriptedQuestions questions;
    db::Connection connection(file);
    // One call does it all: it notices the old version, makes the copy, upgrades, and opens the
    // result. No confirmation is scripted, as a local file is upgraded without asking.
    ASSERT_TRUE(CatalogueOpening(connection, questions).Open());

    EXPECT_TRUE(questions.confirmQuestions.isEmpty());
    ASSERT_EQ(questions.longWork.size(), 1);
    // The long work has to report the bytes it moves, or the user would see no progress on a large
    // catalogue.
    EXPECT_GT(questions.bytesCounted, 0u);
    const std::vector<fs::path> copies = FilesIn(BackupFolder(file));
    ASSERT_EQ(copies.size(), 1u);
    // The name carries the version the copy was taken from, here 0, so it is not one of the
    // rotating daily, weekly or monthly copies.
    EXPECT_TRUE(copies[0].filename().string().starts_with("items-version-0-")) << copies[0];
    ASSERT_EQ(questions.told.size(), 1);
    EXPECT_TRUE(questions.told[0].contains(QString::fromStdString(copies[0].string())))
        << questions.told[0].toStdString();
    // The copy is the catalogue as it was.
    EXPECT_EQ(testing::ScalarOf(copies[0], "PRAGMA user_version"), 0);
    EXPECT_EQ(ObjectsOf(copies[0]), objects);
    EXPECT_EQ(ArticlesOf(copies[0]), articles);
    EXPECT_EQ(CheckIntegrity(copies[0]).verdict, Verdict::Good);

    // The catalogue holds what its version promises, and its articles as they were.
    EXPECT_EQ(testing::ScalarOf(file, "PRAGMA user_version"), kSchemaVersion);
    // The oldest table definition has this index too, so its mere existence would prove nothing;
    // its three columns show that it was rebuilt.
    EXPECT_EQ(testing::ScalarOf(file, "SELECT count(*) FROM pragma_index_info('table_dele')"), 3);
    EXPECT_TRUE(SearchIndexExists(connection));
    EXPECT_TRUE(connection.HasTable("package_parts"));
    EXPECT_TRUE(connection.HasTable("package_marks"));
    // The trigger has to mention the marks table. A catalogue with parts but no marks may already
    // hold a trigger of this name, which then needs replacing and not just creating if absent.
    EXPECT_EQ(testing::ScalarOf(file,
                                "SELECT count(*) FROM sqlite_schema WHERE "
                                "name='package_parts_follow' AND sql LIKE '%package_marks%'"),
              1);
    EXPECT_EQ(ArticlesOf(file), articles);
    // An index being built goes on from where it was.
    if (!indexState.empty()) {
      // The upgrade must not reset an index already begun, or the care would have to start its
      // work over.
      EXPECT_EQ(Text(file, "SELECT built || '/' || last FROM table_search_state"), indexState);
    }

    // The steps that come later still come: the care fills the index, a search goes through it,
    // and an article deleted for good takes its parts with it.
    EXPECT_TRUE(SearchIndex(file).Build({}));
    EXPECT_TRUE(SearchIndex::Ready(connection));
    // Article 1 has both words and article 3 only the first of them, so a result of {1} shows that
    // every word has to match.
    const Search search = PlanSearch(connection, QStringLiteral("про кошку"), false, true);
    EXPECT_TRUE(search.statement.contains(u"table_search")) << search.statement.toStdString();
    EXPECT_EQ(Found(connection, search), std::set<std::int64_t>{1});
    // No parts are deleted by hand: the schema's own trigger has to do it. The other articles
    // never had parts, so the count falls to 0 for every kind.
    connection.Execute("DELETE FROM [table] WHERE id=3");
    EXPECT_EQ(testing::ScalarOf(file, "SELECT count(*) FROM package_parts"), 0);

    // Upgraded once, it opens without a word.
    ScriptedQuestions again;
    // The first connection is still open here, so this also covers a second opening beside a
    // running program.
    db::Connection reopened(file);
    EXPECT_TRUE(CatalogueOpening(reopened, again).Open());
    EXPECT_TRUE(again.longWork.isEmpty());
    EXPECT_TRUE(again.told.isEmpty());
  }
}

TEST(SchemaVersionTest, AnOlderFileThatIsNotUpgradedOpensAsItWas) {
  const struct {
    const char* what;
    std::string schema;
    bool cancel;
    bool unwritable;
    const char* told;
  } cases[] = {
      {"cancelled while it is copied", kOlderTable, true, false, "отменено"},
      // The list index is rebuilt before the search index fails to be made beside an index of its
      // name: the rebuilt index goes too.
      {"failing half-way", std::string(kFirstTable) + "CREATE INDEX table_search ON [table](item);",
       false, false, "не обновлён"},
      {"that cannot be written", kOlderTable, false, true, "только для чтения"},
  };
  for (const auto& [what, schema, cancel, unwritable, told] : cases) {
    SCOPED_TRACE(what);
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path file = fs::path(dir.path().toStdString()) / kDatabaseFile;
    MakeOlderCatalogue(file, {what, schema, false, Parts::None});
    const std::vector<StoredArticle> articles = ArticlesOf(file);
    const std::string objects = ObjectsOf(file);
    // Declared after the folder and inside the loop, so the file is writable again at the end of
    // each round, before its folder is removed.
    std::optional<UnwritableFile> readOnly;
    if (unwritable) {
      readOnly.emplace(file);
      if (!readOnly->Active()) continue;  // this machine cannot make a file read-only
    }

    ScriptedQuestions questions;
    questions.cancelLongWork = cancel;
    db::Connection connection(file);
    // An upgrade that does not happen must not keep the user from the articles, so Open returns
    // true in all three cases.
    ASSERT_TRUE(CatalogueOpening(connection, questions).Open());

    ASSERT_EQ(questions.told.size(), 1);
    EXPECT_TRUE(questions.told[0].contains(QString::fromUtf8(told)))
        << questions.told[0].toStdString();
    // A file that cannot be written is recognised before the copy begins, so no long work is
    // started for it.
    EXPECT_EQ(questions.longWork.size(), unwritable ? 0 : 1);
    EXPECT_EQ(testing::ScalarOf(file, "PRAGMA user_version"), 0);
    // The same schema text as before shows that a failed upgrade is undone as a whole, including
    // the steps that had already succeeded.
    EXPECT_EQ(ObjectsOf(file), objects);
    EXPECT_EQ(ArticlesOf(file), articles);
    // The copy goes too when the upgrade did not take place; otherwise each further attempt would
    // add another one.
    EXPECT_TRUE(FilesIn(BackupFolder(file)).empty());
  }
}

TEST(SchemaVersionTest, AFileOfANewerVersionIsRefusedAndLeftAsItWas) {
  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path file = fs::path(dir.path().toStdString()) / kDatabaseFile;
  CreateEmptyCatalogue(file);
  // One above the version this program writes. The temporary connection closes at the end of the
  // statement, before the bytes are read for comparison.
  db::Connection(file).Execute("PRAGMA user_version=2");
  const std::string bytes = testing::BytesOf(file);

  ScriptedQuestions questions;
  db::Connection connection(file);
  try {
    CatalogueOpening(connection, questions).Open();
    ADD_FAILURE() << "a newer catalogue opened";
  } catch (const db::EngineError& error) {
    const std::string message = error.Summary();
    // The refusal has to name the file, say that a newer program made it, and give both the
    // version found and the highest one supported.
    for (const std::string& part : {file.string(), std::string("более новой версией"),
                                    std::string("версии 2"), std::string("до версии 1")}) {
      EXPECT_NE(message.find(part), std::string::npos) << message;
    }
  }
  // Closed first, so that whatever closing might still write to the file is covered by the
  // comparison.
  connection.Close();
  EXPECT_EQ(testing::BytesOf(file), bytes);
  EXPECT_FALSE(fs::exists(BackupFolder(file)));
  EXPECT_TRUE(questions.longWork.isEmpty());
  EXPECT_TRUE(questions.told.isEmpty());
}

// A database holding a catalogue as Velmora made it on a server before versions were recorded,
// its table of articles granted to a second person's role; the role can connect with a password
// only the user knows.
class OlderServerCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_SKIP_WITHOUT_SERVER();
    // As in the password fixture, an empty optional tells TearDown that SetUp was skipped and
    // there is nothing to drop.
    database_.emplace();
    role_ = database_->Name() + "_editor";
    db::Connection administrator(database_->Uri());
    administrator.Execute(kOlderServerCatalogue);
    // The role gets its rights on the table of articles alone, so any right it later has on
    // another table must have been granted by the upgrade or by the test itself.
    administrator.Execute("DROP ROLE IF EXISTS " + role_ + "; CREATE ROLE " + role_ +
                          " LOGIN PASSWORD 'секрет-3'; GRANT SELECT, INSERT, UPDATE, DELETE ON "
                          "\"table\" TO " +
                          role_);
    // The first article in a new catalogue, so its id is 1, the number StoreLargePackage uses.
    testing::AddExactArticle(administrator, "Первая", "текст", true, "пакет");
    const std::string uri = database_->Uri();
    roleAddress_ = "postgresql://" + role_ + '@' + uri.substr(uri.find('@') + 1);
  }

  void TearDown() override {
    if (!database_) return;
    // PostgreSQL refuses to drop a role that still holds privileges, so its grants in this
    // database are removed first.
    db::Connection(database_->Uri()).Execute("DROP OWNED BY " + role_ + "; DROP ROLE " + role_);
  }

  // A package past one part, stored as Velmora stores it: the tables of parts made for it.
  void StoreLargePackage() {
    db::Connection administrator(database_->Uri());
    // 5 MiB and 11 bytes: an uneven length, so that the last part is a short one.
    testing::StringSource source(RandomBytes((5 << 20) + 11, 5));
    db::Transaction transaction(administrator);
    StorePackage(administrator, 1, source);
    transaction.Commit();
  }

  std::int64_t Scalar(const std::string& sql) {
    // Each call makes its own connection as the owner, so it sees only committed state and does
    // not depend on the rights of the role under test. A query with no rows gives -1, which no
    // count can be.
    db::Connection administrator(database_->Uri());
    const db::CursorPtr read = administrator.Prepare(sql);
    return read->Step() ? read->Int(0) : -1;
  }

  std::int64_t RecordedVersion() {
    // Asked in two steps, because a query on a table that does not exist fails when it is
    // prepared. to_regclass gives null for an unknown name, and that is read here as version 0.
    return Scalar("SELECT to_regclass('velmora_schema') IS NOT NULL") != 0
               ? Scalar("SELECT version FROM velmora_schema")
               : 0;
  }

  bool RoleMay(const std::string& table, const std::string& right) {
    return Scalar("SELECT has_table_privilege('" + role_ + "', '" + table + "', '" + right +
                  "')") != 0;
  }

  std::optional<testing::ServerDatabase> database_;
  std::string role_;
  std::string roleAddress_;
};

TEST_F(OlderServerCatalogueTest, TheOwnerIsAskedAndAnUpgradeGrantsWhatItAddsAsTheArticlesAre) {
  // Declined first: the question comes again at the next opening.
  for (const bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "agreed" : "declined");
    ScriptedQuestions questions;
    // One answer for each round. The same database serves both, so the agreed round also proves
    // that declining left it ready to be upgraded later.
    questions.confirms = {agree};
    db::Connection connection(database_->Uri());
    EXPECT_TRUE(CatalogueOpening(connection, questions).Open());
    ASSERT_EQ(questions.confirmQuestions.size(), 1);
    const QString question = questions.confirmQuestions[0];
    EXPECT_TRUE(question.contains(QString::fromStdString(database_->Name())))
        << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("прежней версией"))) << question.toStdString();
    EXPECT_TRUE(questions.told.isEmpty());
    // Declining opens the catalogue all the same, but its recorded version stays at 0.
    EXPECT_EQ(RecordedVersion(), agree ? kSchemaVersion : 0);
    if (!agree) continue;
    EXPECT_EQ(questions.longWork.size(), 1);
    // The new tables take over the rights the role has on the articles; without them this person
    // could no longer store large packages after the owner's upgrade.
    for (const char* table : {"package_parts", "package_marks"}) {
      for (const char* right : {"SELECT", "INSERT", "UPDATE", "DELETE"}) {
        EXPECT_TRUE(RoleMay(table, right)) << table << ' ' << right;
      }
    }
    EXPECT_TRUE(RoleMay("velmora_schema", "SELECT"));
    // Other roles need to read the version when they open the catalogue, but must not be able to
    // change it.
    EXPECT_FALSE(RoleMay("velmora_schema", "UPDATE"));
    EXPECT_EQ(Scalar("SELECT count(*) FROM \"table\""), 1);

    // Once the version is recorded, the question must not come again.
    ScriptedQuestions again;
    db::Connection reopened(database_->Uri());
    EXPECT_TRUE(CatalogueOpening(reopened, again).Open());
    EXPECT_TRUE(again.confirmQuestions.isEmpty());
  }
}

TEST_F(OlderServerCatalogueTest, PartsStoredBeforeTheUpgradeStayAndTheirTablesAreGranted) {
  StoreLargePackage();
  const std::int64_t parts = Scalar("SELECT count(*) FROM package_parts");
  // More than one part is needed for the comparison after the upgrade to say anything about a
  // split package.
  ASSERT_GT(parts, 1);
  ScriptedQuestions questions;
  questions.confirms = {true};
  db::Connection connection(database_->Uri());
  EXPECT_TRUE(CatalogueOpening(connection, questions).Open());
  EXPECT_EQ(RecordedVersion(), kSchemaVersion);
  EXPECT_EQ(Scalar("SELECT count(*) FROM package_parts"), parts);
  // Tables of parts that existed before the upgrade have to end up usable by the role just like
  // newly made ones.
  EXPECT_TRUE(RoleMay("package_parts", "INSERT"));
  EXPECT_TRUE(RoleMay("package_marks", "DELETE"));
}

TEST_F(OlderServerCatalogueTest, AnotherRoleOpensItAsItIsAndANewerOneIsRefused) {
  const QByteArray password = qgetenv("PGPASSWORD");
  // The role must be asked for its own password; one taken from the environment would be sent in
  // its place.
  qunsetenv("PGPASSWORD");
  const auto openAsTheRole = [&](ScriptedQuestions& questions) {
    questions.passwords = {"секрет-3"};
    // The connection lives only inside the lambda, so each attempt starts anew and leaves no
    // session open.
    db::Connection connection(roleAddress_);
    return CatalogueOpening(connection, questions).Open();
  };
  ScriptedQuestions older;
  EXPECT_TRUE(openAsTheRole(older));
  // Only the owner can upgrade, so this role is not offered something it could not carry out.
  EXPECT_TRUE(older.confirmQuestions.isEmpty());
  // It lacks the tables of parts, which this role may not make: it may only read, told once.
  ASSERT_EQ(older.told.size(), 1);
  EXPECT_TRUE(older.told[0].contains(QStringLiteral("только для чтения")))
      << older.told[0].toStdString();
  // Restored before the next check, which connects as the owner and may need it.
  if (!password.isNull()) qputenv("PGPASSWORD", password);
  EXPECT_EQ(RecordedVersion(), 0);

  db::Connection administrator(database_->Uri());
  // Recreates by hand the version table of a later program. The primary key on a column that may
  // only be true limits it to one row, and the public grant lets the role read the version.
  administrator.Execute(
      "CREATE TABLE velmora_schema(one boolean PRIMARY KEY DEFAULT true CHECK (one), "
      "version integer NOT NULL); GRANT SELECT ON velmora_schema TO PUBLIC;"
      "INSERT INTO velmora_schema(version) VALUES(2)");
  qunsetenv("PGPASSWORD");
  ScriptedQuestions newer;
  try {
    // The refusal must come although the password is right, and must name the database and the
    // version found.
    openAsTheRole(newer);
    ADD_FAILURE() << "a newer catalogue opened";
  } catch (const db::EngineError& error) {
    const std::string message = error.Summary();
    EXPECT_NE(message.find(database_->Name()), std::string::npos) << message;
    EXPECT_NE(message.find("версии 2"), std::string::npos) << message;
  }
  if (!password.isNull()) qputenv("PGPASSWORD", password);
  EXPECT_TRUE(newer.confirmQuestions.isEmpty());
  // The refused opening must not have written its own version over the newer one.
  EXPECT_EQ(RecordedVersion(), 2);
}

TEST(CatalogueOpeningTest, ARoleIsToldOnceWhatItMayNotDo) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const testing::ServerDatabase database;
  db::Connection administrator(database.Uri());
  // As PostgreSQL 15 has it whatever the server: only the database's owner creates in public.
  administrator.Execute("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
  const testing::ServerRole anna(database.Uri(), "anna");
  {
    // This block ends the role's first connection before the catalogue is made, so the second half
    // begins with a new one.
    db::Connection connection(anna.Address());
    ScriptedQuestions questions;
    // Without the right to create, the offer would be pointless: the role is told what is lacking,
    // asked nothing, and Open returns false.
    EXPECT_FALSE(CatalogueOpening(connection, questions).Open());
    EXPECT_TRUE(questions.confirmQuestions.isEmpty());
    ASSERT_EQ(questions.told.size(), 1);
    const std::string told = questions.told[0].toStdString();
    for (const std::string& part : {std::string("нет каталога статей"), anna.Name(),
                                    std::string("нет права CREATE на схему «public»")}) {
      EXPECT_NE(told.find(part), std::string::npos) << told;
    }
    try {
      // Making a catalogue directly fails for the same stated reason, so the explanation does not
      // depend on going through the opening.
      CreateEmptyCatalogue(connection);
      ADD_FAILURE() << "a catalogue was made";
    } catch (const db::EngineError& error) {
      EXPECT_NE(error.Summary().find("нет права CREATE"), std::string::npos) << error.what();
    }
  }
  EXPECT_FALSE(HoldsCatalogue(administrator));

  CreateEmptyCatalogue(administrator);
  // Now a catalogue exists but the role may only read it: Open succeeds, and one message covers
  // all that it may not do.
  anna.Grant(testing::Grants::Reader);
  db::Connection connection(anna.Address());
  ScriptedQuestions questions;
  EXPECT_TRUE(CatalogueOpening(connection, questions).Open());
  ASSERT_EQ(questions.told.size(), 1);
  const std::string told = questions.told[0].toStdString();
  EXPECT_NE(told.find("открыт только для чтения: роль " + anna.Name() + " может только читать"),
            std::string::npos)
      << told;
  // The connection itself has to know it is read-only, not just the message shown to the user.
  EXPECT_TRUE(connection.ReadOnly());
}

}  // namespace
}  // namespace velmora::table

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "package/ByteSource.h"
#include "package/FileIo.h"
#include "platform/engine/Command.h"
#include "platform/engine/Connection.h"
#include "platform/engine/DataSource.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Query.h"
#include "platform/testing/ServerDatabase.h"
#include "table/ArticleTable.h"
#include "table/CurrentArticle.h"
#include "table/PackageAppend.h"
#include "table/PackageStore.h"
#include "table/PendingPackage.h"
#include "table/tests/PackageBytes.h"
#include "table/tests/SearchCases.h"

namespace velmora::table {
namespace {

// A catalogue in a fresh database of the test server, made as Velmora makes it on offer.
class ServerCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_SKIP_WITHOUT_SERVER();
    database.emplace();
    connection.emplace(database->Uri());
    ASSERT_FALSE(HoldsCatalogue(*connection));
    CreateEmptyCatalogue(*connection);
  }

  qint64 Add(db::Connection& on) {
    db::Command add(on);
    add.SetCommandText(AddStatement());
    add.Execute();
    return add.LastInsertRowid();
  }

  QVariant Scalar(const std::string& sql) {
    const db::CursorPtr read = connection->Prepare(sql);
    return read->Step() ? read->Value(0) : QVariant();
  }

  // The parts of packages stored; a catalogue made before the tables of parts has none.
  qint64 Parts() {
    return connection->HasTable("package_parts")
               ? Scalar("SELECT count(*) FROM package_parts").toLongLong()
               : 0;
  }

  // A new article on `on` whose package is `bytes`, stored as the article window stores it.
  qint64 AddWithPackage(db::Connection& on, const std::string& bytes) {
    const qint64 id = Add(on);
    db::Query live(on);
    db::DataSource source(live);
    CurrentArticle article(on, source);
    OpenAt(live, id);
    auto pending = article.NewPendingPackage();
    EXPECT_TRUE(package::WriteAll(pending->Fd(), bytes));
    article.ReplacePackage(std::move(pending));
    article.Post(nullptr);
    return id;
  }

  // On `on`: two articles with packages in parts, the first deleted for good with its parts;
  // returns the second.
  qint64 StoreLargeAndDeleteOne(db::Connection& on, const std::string& large) {
    const qint64 gone = AddWithPackage(on, large);
    const qint64 kept = AddWithPackage(on, large);
    EXPECT_EQ(ReadWhole(*OpenStoredPackage(on, kept)), large);
    const qint64 parts = Parts();
    EXPECT_GT(parts, 2);
    db::Query live(on);
    OpenAt(live, gone);
    live.Delete();
    EXPECT_EQ(Parts(), parts / 2);
    return kept;
  }

  // The live list on `on`, on the row of article `id`.
  void OpenAt(db::Query& query, qint64 id) {
    query.SetSQL(LiveListStatement());
    query.Open();
    for (int row = 0; row < query.RecordCount(); ++row) {
      query.MoveTo(row);
      if (query.Value(kIdField).toLongLong() == id) return;
    }
    FAIL() << "no article " << id;
  }

  std::optional<testing::ServerDatabase> database;
  std::optional<db::Connection> connection;
};

TEST_F(ServerCatalogueTest, ArticlesLiveInTheServersTable) {
  EXPECT_TRUE(HoldsCatalogue(*connection));
  EXPECT_THROW(CreateEmptyCatalogue(*connection), db::EngineError);

  const qint64 id = Add(*connection);
  db::Query live(*connection);
  OpenAt(live, id);
  EXPECT_TRUE(live.CanModify());
  EXPECT_EQ(live.Value(kTitleField).toString(), "Новая статья");
  EXPECT_TRUE(live.IsNull(live.FieldByName(kTextField)));
  EXPECT_EQ(live.Value("dele").toLongLong(), 1);

  const QString body = QString(70000, u'ж') + "\nконец";
  const std::string package("PK\0\x01\xff\0tail", 10);
  live.Edit();
  live.SetValue(kTitleField, "Заголовок 'в кавычках'");
  live.SetValue(kTextField, body);
  live.OpenBlobWrite(live.FieldByName(kPackageField)).Write(std::string_view(package));
  live.Post();

  db::Query again(*connection);
  OpenAt(again, id);
  EXPECT_EQ(again.Value(kTitleField).toString(), "Заголовок 'в кавычках'");
  EXPECT_EQ(again.Value(kTextField).toString(), body);
  // Packed with lz4, which Debian's server has: quick to unpack at each search.
  EXPECT_EQ(Scalar("SELECT pg_column_compression(item) FROM \"table\"").toString(), "lz4");
  EXPECT_EQ(again.ReadBlob(again.FieldByName(kPackageField)), package);
  EXPECT_EQ(again.CellValue(again.RecNo(), again.FieldByName(kTextField)).toString(), "(MEMO)");

  db::Command move(*connection);
  move.SetCommandText(DeleteStatement(QString::number(id)));
  move.Execute();
  db::Query bin(*connection);
  bin.SetSQL(RecycleBinStatement());
  bin.Open();
  ASSERT_EQ(bin.RecordCount(), 1);
  EXPECT_EQ(bin.Value(kIdField).toLongLong(), id);
  move.SetCommandText(RestoreStatement(QString::number(id)));
  move.Execute();
  bin.Open();
  EXPECT_EQ(bin.RecordCount(), 0);

  bin.SetSQL(LiveListStatement());
  bin.Open();
  bin.Delete();
  EXPECT_EQ(Scalar("SELECT count(*) FROM \"table\"").toLongLong(), 0);
}

TEST_F(ServerCatalogueTest, SearchFindsWhatTheFileFinds) {
  connection->Prepare(kSearchArticles)->Run();
  db::Query query(*connection);
  for (const SearchCase& c : SearchCases()) {
    const Search search = PlanSearch(*connection, c.text, c.titles, c.bodies);
    query.SetSQL(search.statement);
    for (const auto& [name, value] : search.parameters) query.SetParameter(name, value);
    query.Open();
    std::set<qint64> found;
    for (int row = 0; row < query.RecordCount(); ++row) {
      found.insert(query.CellValue(row, 0).toLongLong());
    }
    EXPECT_EQ(found, c.found) << c.name;
  }
  query.SetSQL(SearchStatement(true, false));
  query.SetParameter(kSearchParameter, "[");
  EXPECT_THROW(query.Open(), db::EngineError);
}

TEST_F(ServerCatalogueTest, TwoClientsKeepTheirChangesAndMeetTheConflictQuestion) {
  const qint64 first = Add(*connection);
  const qint64 second = Add(*connection);
  db::Connection other(database->Uri());
  db::Query mine(*connection);
  db::Query theirs(other);
  OpenAt(mine, first);
  OpenAt(theirs, second);
  mine.Edit();
  theirs.Edit();
  mine.SetValue(kTitleField, "моя");
  theirs.SetValue(kTitleField, "их");
  mine.Post();
  theirs.Post();
  EXPECT_EQ(Scalar("SELECT string_agg(nameitem, ',' ORDER BY id) FROM \"table\"").toString(),
            "моя,их");

  // Both on the first article now: the later post finds the title changed under it.
  OpenAt(theirs, first);
  mine.Edit();
  theirs.Edit();
  mine.SetValue(kTitleField, "снова моя");
  theirs.SetValue(kTitleField, "снова их");
  mine.Post();
  try {
    theirs.Post();
    FAIL() << "the post went through";
  } catch (const db::RowConflict& conflict) {
    EXPECT_EQ(conflict.What(), db::RowConflict::Kind::Changed);
  }
  EXPECT_EQ(theirs.State(), db::DataSetState::Edit);
  theirs.Post(db::Query::PostMode::Overwrite);
  EXPECT_EQ(Scalar("SELECT nameitem FROM \"table\" WHERE id=" + std::to_string(first)).toString(),
            "снова их");

  mine.Delete();
  theirs.Edit();
  theirs.SetValue(kTitleField, "удалена");
  try {
    theirs.Post();
    FAIL() << "the post went through";
  } catch (const db::RowConflict& conflict) {
    EXPECT_EQ(conflict.What(), db::RowConflict::Kind::Deleted);
  }
}

TEST_F(ServerCatalogueTest, ALostConnectionKeepsTheEditForAPostOnceTheServerIsBack) {
  const qint64 id = Add(*connection);
  db::Query live(*connection);
  OpenAt(live, id);
  const qint64 session = Scalar("SELECT pg_backend_pid()").toLongLong();
  live.Edit();
  live.SetValue(kTitleField, "набрано до обрыва");

  db::Connection admin(database->Uri());
  admin.Prepare("SELECT pg_terminate_backend(" + std::to_string(session) + ")")->Run();
  EXPECT_THROW(live.Post(), db::ConnectionLost);
  EXPECT_EQ(live.State(), db::DataSetState::Edit);
  EXPECT_EQ(live.Value(kTitleField).toString(), "набрано до обрыва");

  live.Post();
  EXPECT_EQ(Scalar("SELECT nameitem FROM \"table\"").toString(), "набрано до обрыва");
}

TEST_F(ServerCatalogueTest, PackagesOfEverySizeComeBackFromTheValueOrFromParts) {
  // Each read is a round trip to the server.
  constexpr std::size_t kPiece = 1'000'003;
  const qint64 id = Add(*connection);
  db::Query live(*connection);
  db::DataSource source(live);
  CurrentArticle article(*connection, source);
  OpenAt(live, id);
  const std::size_t part = static_cast<std::size_t>(PackagePartSize(*connection));
  struct Case {
    std::size_t size;
    qint64 parts;
  };
  for (const Case& c : {Case{0, 0}, Case{100, 0}, Case{part, 0}, Case{part + 1, 2},
                        Case{part * 2 + 17, 3}, Case{50, 0}}) {
    SCOPED_TRACE(c.size);
    const std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
    auto pending = article.NewPendingPackage();
    ASSERT_TRUE(package::WriteAll(pending->Fd(), bytes));
    article.ReplacePackage(std::move(pending));
    article.ReplaceNames({QStringLiteral("new.bin")});
    article.Post(nullptr);
    EXPECT_EQ(ReadWhole(*OpenStoredPackage(*connection, id), kPiece), bytes);
    EXPECT_EQ(ReadWhole(*article.PackageOpener()(), kPiece), bytes);
    EXPECT_EQ(Parts(), c.parts);
    EXPECT_EQ(Scalar("SELECT file IS NULL FROM \"table\"").toLongLong(), c.parts > 0 ? 1 : 0);
  }
  Add(*connection);
  const std::string large = RandomBytes(part * 2, 9);
  auto pending = article.NewPendingPackage();
  ASSERT_TRUE(package::WriteAll(pending->Fd(), large));
  article.ReplacePackage(std::move(pending));
  article.Post(nullptr);
  live.Delete();
  EXPECT_EQ(Parts(), 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM \"table\"").toLongLong(), 1);
}

// Without writes into a value, added entries go in as new parts at the post and the part holding
// FileCount is written anew; the parts after it stay as they were.
TEST_F(ServerCatalogueTest, AddedEntriesFollowThePartsOfAPackage) {
  const qint64 id = Add(*connection);
  db::Query live(*connection);
  db::DataSource source(live);
  CurrentArticle article(*connection, source);
  OpenAt(live, id);
  const std::size_t part = static_cast<std::size_t>(PackagePartSize(*connection));
  const std::string old = WithCount(RandomBytes(part * 2 + 17, 3), 2);
  auto pending = article.NewPendingPackage();
  ASSERT_TRUE(package::WriteAll(pending->Fd(), old));
  article.ReplacePackage(std::move(pending));
  article.Post(nullptr);
  ASSERT_EQ(Parts(), 3);
  const QVariant last = Scalar("SELECT id FROM package_parts ORDER BY part DESC LIMIT 1");

  const std::optional<PackageBase> base = article.AppendBase();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->count, 2);
  const std::string added = RandomBytes(part + 5, 4);
  pending = article.NewPendingPackage();
  ASSERT_TRUE(package::WriteAll(pending->Fd(), added));
  pending->AppendTo(*base, 3);
  pending->Settle(nullptr);
  article.ReplacePackage(pending);
  article.ReplaceNames({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  EXPECT_EQ(ReadWhole(*article.PackageOpener()(), 100'003), WithCount(old, 3) + added);
  article.Post(nullptr);
  EXPECT_EQ(ReadWhole(*OpenStoredPackage(*connection, id), 1'000'003), WithCount(old, 3) + added);
  EXPECT_EQ(Parts(), 5);
  EXPECT_EQ(Scalar("SELECT part FROM package_parts WHERE id=" + last.toString().toStdString()), 2);
}

TEST_F(ServerCatalogueTest, EntriesAreFoundFromWhereThePartsSayTheyBeginAsAWalkFindsThem) {
  const std::string bytes = PackageOfEntries(150, {90000, -1, 0, 150000});
  const qint64 id = AddWithPackage(*connection, bytes);
  ASSERT_GT(Parts(), 2);
  const auto starts = [this] { return Scalar("SELECT count(*) FROM package_starts").toLongLong(); };
  EXPECT_EQ(starts(), Parts());
  ExpectEntriesAsWalked(*OpenStoredPackage(*connection, id));
  connection->Execute("UPDATE package_starts SET entry=entry+1");
  ExpectEntriesAsWalked(*OpenStoredPackage(*connection, id));
  db::Query live(*connection);
  OpenAt(live, id);
  live.Delete();
  EXPECT_EQ(starts(), 0);
}

TEST_F(ServerCatalogueTest, AListLongerThanABlockIsReadWholeAsItWasWhenOpened) {
  connection
      ->Prepare(
          "INSERT INTO \"table\"(nameitem) SELECT 'статья ' || n FROM generate_series(1, 20000) n")
      ->Run();
  db::Connection other(database->Uri());
  ASSERT_TRUE(HoldsCatalogue(other));
  const auto sessions = [&] {
    return Scalar(
               "SELECT count(*) FROM pg_stat_activity WHERE application_name='Velmora' AND "
               "datname=current_database()")
        .toLongLong();
  };
  const qint64 before = sessions();
  for (int round = 0; round < 3; ++round) {
    db::Query live(*connection);
    live.SetSQL(LiveListStatement());
    live.Open();
    // Another client's article, and one of this session's, come after the list was opened.
    Add(other);
    Add(*connection);
    EXPECT_EQ(live.RecordCount(), 20000);
    EXPECT_EQ(live.CellValue(19999, 1).toString(), "статья 20000");
    EXPECT_EQ(live.CellValue(8192, 1).toString(), "статья 8193");
    connection->Prepare("DELETE FROM \"table\" WHERE nameitem='Новая статья'")->Run();
  }
  // The lists were read in one session of their own, kept for the next list.
  EXPECT_EQ(sessions(), before + 1);

  // Inside a transaction the list is read in it, with what the transaction wrote.
  connection->Begin();
  Add(*connection);
  db::Query live(*connection);
  live.SetSQL(LiveListStatement());
  live.Open();
  EXPECT_EQ(live.RecordCount(), 20001);
  connection->Rollback();
}

TEST(ServerDatabaseLettersTest, ACharacterTypeOfCKnowsLatinLettersAlone) {
  VELMORA_SKIP_WITHOUT_SERVER();
  for (const auto& [ctype, every] :
       std::vector<std::pair<std::string, bool>>{{"C", false}, {"C.UTF-8", true}}) {
    const testing::ServerDatabase database(ctype);
    db::Connection connection(database.Uri());
    EXPECT_EQ(IndexesEveryAlphabet(connection), every) << ctype;
  }
}

TEST_F(ServerCatalogueTest, AListOpensWhenTheServerHasNoSecondSessionToSpare) {
  connection
      ->Prepare(
          "INSERT INTO \"table\"(nameitem) SELECT 'статья ' || n FROM generate_series(1, 10000) n")
      ->Run();
  const std::string role = database->Name() + "_alone";
  connection->Prepare("CREATE ROLE " + role + " LOGIN PASSWORD 'alone' CONNECTION LIMIT 1")->Run();
  connection->Prepare("GRANT SELECT ON \"table\" TO " + role)->Run();
  std::string address = database->Uri();
  const std::size_t user = address.find("://") + 3;
  address.replace(user, address.find('@') - user, role + ":alone");
  {
    db::Connection alone(address);
    db::Query live(alone);
    live.SetSQL(LiveListStatement());
    live.Open();
    EXPECT_EQ(live.RecordCount(), 10000);
    EXPECT_EQ(live.CellValue(9999, 1).toString(), "статья 10000");
  }
  connection->Prepare("DROP OWNED BY " + role)->Run();
  connection->Prepare("DROP ROLE " + role)->Run();
}

TEST_F(ServerCatalogueTest, TheReadmesGrantsLetOnePersonEditAndAnotherOnlyRead) {
  const testing::ServerRole editor(database->Uri(), "boris", testing::Grants::Editor);
  const testing::ServerRole reader(database->Uri(), "vera", testing::Grants::Reader);
  const std::string large =
      RandomBytes(static_cast<std::size_t>(PackagePartSize(*connection)) + 9, 5);
  qint64 kept = 0;
  {
    db::Connection boris(editor.Address());
    EXPECT_FALSE(boris.ReadOnly()) << boris.ReadOnlyReason();
    kept = StoreLargeAndDeleteOne(boris, large);
    db::Command move(boris);
    move.SetCommandText(DeleteStatement(QString::number(kept)));
    move.Execute();
    move.SetCommandText(RestoreStatement(QString::number(kept)));
    move.Execute();
  }

  db::Connection vera(reader.Address());
  ASSERT_TRUE(vera.ReadOnly());
  const std::string why = vera.ReadOnlyReason();
  EXPECT_NE(why.find(reader.Name()), std::string::npos) << why;
  EXPECT_NE(why.find("INSERT"), std::string::npos) << why;
  db::Query live(vera);
  OpenAt(live, kept);
  EXPECT_EQ(live.Value(kTitleField).toString(), "Новая статья");
  const Search search = PlanSearch(vera, QStringLiteral("нОВАЯ"), true, false);
  db::Query found(vera);
  found.SetSQL(search.statement);
  for (const auto& [name, value] : search.parameters) found.SetParameter(name, value);
  found.Open();
  EXPECT_EQ(found.RecordCount(), 1);
  EXPECT_EQ(ReadWhole(*OpenStoredPackage(vera, kept)), large);

  db::Command add(vera);
  add.SetCommandText(AddStatement());
  live.Edit();
  live.SetValue(kTitleField, "чужая правка");
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { add.Execute(); }, [&] { live.Post(); }, [&] { live.Delete(); }}) {
    try {
      change();
      ADD_FAILURE() << "a change went through";
    } catch (const db::EngineError& error) {
      EXPECT_NE(error.Summary().find("открыт только для чтения"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM \"table\"").toLongLong(), 1);
  EXPECT_EQ(Scalar("SELECT nameitem FROM \"table\"").toString(), "Новая статья");
}

TEST_F(ServerCatalogueTest, AnOlderCatalogueGetsItsPartsFromTheFirstRoleThatMayWithTheGrants) {
  // As an earlier Velmora made a catalogue, before its first package beyond one value; the grants
  // given then cover what there was.
  connection->Execute(
      "DROP TABLE package_parts, package_marks; DROP FUNCTION package_parts_follow() CASCADE");
  const testing::ServerRole editor(database->Uri(), "boris", testing::Grants::Editor);
  const std::string large =
      RandomBytes(static_cast<std::size_t>(PackagePartSize(*connection)) + 9, 6);
  {
    db::Connection boris(editor.Address());
    CompleteCatalogue(boris);
    const std::string why = boris.ReadOnlyReason();
    EXPECT_NE(why.find("CREATE"), std::string::npos) << why;
    EXPECT_NE(why.find("«public»"), std::string::npos) << why;
    EXPECT_THROW(Add(boris), db::EngineError);
  }
  EXPECT_FALSE(connection->HasTable("package_parts"));

  CompleteCatalogue(*connection);
  EXPECT_TRUE(connection->HasTable("package_parts"));
  EXPECT_FALSE(connection->ReadOnly());
  db::Connection boris(editor.Address());
  CompleteCatalogue(boris);
  EXPECT_FALSE(boris.ReadOnly()) << boris.ReadOnlyReason();
  StoreLargeAndDeleteOne(boris, large);
}

TEST_F(ServerCatalogueTest, ATextWithAZeroByteIsRefusedWholeAndTheEditIsKept) {
  const qint64 id = Add(*connection);
  db::Query live(*connection);
  db::DataSource source(live);
  CurrentArticle article(*connection, source);
  OpenAt(live, id);
  const QString cut = QStringLiteral("до") + QChar(u'\0') + QStringLiteral("после");
  for (const auto& [field, where] :
       std::vector<std::pair<const char*, std::string>>{{kTitleField, "В названии статьи "},
                                                        {kTextField, "В тексте статьи "},
                                                        {kNamesField, "В списке файлов статьи "}}) {
    SCOPED_TRACE(field);
    live.Edit();
    live.SetValue(QString::fromUtf8(field), cut);
    try {
      article.Post(nullptr);
      ADD_FAILURE() << "the post went through";
    } catch (const db::EngineError& error) {
      EXPECT_NE(error.Summary().find(where + std::to_string(id)), std::string::npos)
          << error.what();
      EXPECT_NE(error.Summary().find("символ с кодом 0"), std::string::npos) << error.what();
    }
    EXPECT_EQ(live.State(), db::DataSetState::Edit);
    EXPECT_EQ(live.Value(QString::fromUtf8(field)).toString(), cut);
    live.Cancel();
  }
  EXPECT_EQ(Scalar("SELECT nameitem || coalesce(item, '-') || coalesce(spisfiles, '-') FROM "
                   "\"table\"")
                .toString(),
            "Новая статья--");

  // Below the articles, the engine never lets libpq cut a text at its zero; a search for one
  // (cut, it would find "до") finds nothing, as no text on a server holds it.
  const db::CursorPtr insert = connection->Prepare("INSERT INTO [table](nameitem) VALUES(?)");
  insert->Bind(1, cut);
  EXPECT_THROW(insert->Run(), db::EngineError);
  insert->Bind(1, QStringLiteral("до и после"));
  insert->Run();
  db::Query search(*connection);
  search.SetSQL(SearchStatement(true, true));
  search.SetParameter(kSearchParameter, SearchPattern(cut));
  search.Open();
  EXPECT_EQ(search.RecordCount(), 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM \"table\"").toLongLong(), 2);
}

TEST(ServerDatabaseRoleTest, AWrongPasswordIsToldOnce) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const testing::ServerDatabase database;
  const testing::ServerRole anna(database.Uri(), "anna");
  std::string address = anna.Address();
  address.replace(address.find(anna.Password()), anna.Password().size(), "wrong");
  // Without TLS first and, refused, with it: libpq tells both attempts.
  db::Connection connection(address + "?sslmode=allow");
  try {
    connection.Open();
    FAIL() << "connected with a wrong password";
  } catch (const db::EngineError& error) {
    const std::string message = error.what();
    const std::size_t first = message.find("authentication failed");
    ASSERT_NE(first, std::string::npos) << message;
    EXPECT_EQ(message.find("authentication failed", first + 1), std::string::npos) << message;
    EXPECT_EQ(message.find("wrong"), std::string::npos) << message;
  }
}

TEST_F(ServerCatalogueTest, AnAddressInTheKeywordFormReachesTheServer) {
  // The rest of what reaches the test server comes from libpq's environment.
  db::Connection keywords("dbname=" + database->Name() + " application_name=Velmora");
  EXPECT_TRUE(HoldsCatalogue(keywords));
}

TEST(ServerAddressTest, TheKeywordFormIsAnAddressAndAFileOfSuchANameGoesWithItsFolder) {
  for (const auto& [name, address] : std::vector<std::pair<std::string, bool>>{
           {"host=db.example dbname=articles user=anna", true},
           {"dbname=articles", true},
           {"service=articles", true},
           {"host = db.example", true},
           {"host=/var/run/postgresql dbname=articles", true},
           {"./dbname=articles", false},
           {"archive/host=old.mdb", false},
           {"notes=2024.mdb", false},
           {"=dbname", false},
           {"items.mdb", false},
       }) {
    EXPECT_EQ(!db::Connection::FeaturesOf(name).localFile, address) << name;
  }
  EXPECT_EQ(
      db::Connection("host=db.example dbname=articles user=anna password=secret").File().string(),
      "postgresql://anna@db.example/articles");
}

TEST(ServerAddressTest, APasswordNeverReachesTheName) {
  for (const auto& [address, name] : std::vector<std::pair<std::string, std::string>>{
           {"postgresql://anna:secret@db.example/velmora", "postgresql://anna@db.example/velmora"},
           {"postgres://db.example:5433/cat?password=secret", "postgresql://db.example:5433/cat"},
           {"service=articles", "service=articles"},
       }) {
    ASSERT_FALSE(db::Connection::FeaturesOf(address).localFile);
    const db::Connection connection(address);
    EXPECT_FALSE(connection.Can().localFile);
    EXPECT_EQ(connection.File().string(), name) << address;
  }
  EXPECT_TRUE(db::Connection::FeaturesOf("items.mdb").localFile);
  EXPECT_TRUE(db::Connection("postgresql.mdb").Can().localFile);
}

}  // namespace
}  // namespace velmora::table

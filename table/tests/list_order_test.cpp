#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/Connection.h"
#include "platform/engine/Query.h"
#include "platform/engine/SortKey.h"
#include "platform/testing/CatalogueTest.h"
#include "platform/testing/ServerDatabase.h"
#include "table/ArticleTable.h"
#include "table/CatalogueDialect.h"
#include "table/ListOrder.h"

namespace velmora::table {
namespace {

// Titles in the order a Russian reader looks them up: case ignored, Ё among the Е, blanks and
// quotation marks before the first word dropped, digits before letters, Latin before Cyrillic,
// the other Cyrillic letters after the Russian ones. The titles of one group share their key
// and go by id. Null stands for a title that holds no value.
const std::vector<std::vector<std::optional<QString>>>& TitleGroups() {
  static const std::vector<std::vector<std::optional<QString>>> groups{
      {std::nullopt, "", "  ", "«»"},
      {"10 дней"},
      {"1984"},
      {"Apple", "apple", "APPLE"},
      {"C# заметки"},
      {"C++ шаблоны", "c++ ШАБЛОНЫ"},
      {"Zebra"},
      {"Абрикос", "«абрикос"},
      {"«Айва»"},
      {"Ёж", "еж", "ЕЖ", "ёж"},
      {"Ежевика"},
      {"Елена"},
      {"ёлка", "Елка"},
      {"Жук"},
      {"Яблоко"},
      {"Іван"},
      {"Ґанок"},
  };
  return groups;
}

struct Titled {
  std::size_t group;
  qint64 id;
  bool live;
};

// The ids of the rows `list` gives sorted `order`, read as the window reads them.
std::vector<qint64> Ids(db::Connection& connection, const QString& list, const ListOrder& order) {
  db::Query query(connection);
  query.SetSQL(list);
  query.SetSort(SortTerms(connection, order));
  query.Open();
  std::vector<qint64> ids;
  for (int row = 0; row < query.RecordCount(); ++row) {
    ids.push_back(query.CellValue(row, 0).toLongLong());
  }
  return ids;
}

std::vector<qint64> Reversed(const std::vector<qint64>& ids) {
  return {ids.rbegin(), ids.rend()};
}

class ListOrderTest : public testing::CatalogueTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool UsesServer() const override { return GetParam(); }
  void SetUp() override {
    CatalogueTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connection.emplace(CataloguePath());
  }

  // Every title of TitleGroups, the last first, so that no tie is in id order by chance of the
  // listing; every other one in the recycle bin.
  std::vector<Titled> AddTitles() {
    std::vector<Titled> added;
    const auto& groups = TitleGroups();
    for (std::size_t group = groups.size(); group-- > 0;) {
      for (const auto& title : groups[group]) {
        const bool live = added.size() % 2 == 0;
        if (title) {
          added.push_back({group, AddArticle(*title, std::nullopt, live), live});
          continue;
        }
        Exec(QStringLiteral("insert into [table](nameitem, dele) values(NULL, %1)")
                 .arg(live ? "true" : "false"));
        added.push_back({group, Scalar("select max(id) from [table]").toLongLong(), live});
      }
    }
    return added;
  }

  // Both lists in every order: by title as TitleGroups has it (the other way round exactly the
  // reverse), by id.
  void ExpectEveryOrder(std::vector<Titled> titles) {
    std::sort(titles.begin(), titles.end(), [](const Titled& a, const Titled& b) {
      return a.group != b.group ? a.group < b.group : a.id < b.id;
    });
    for (const bool live : {true, false}) {
      SCOPED_TRACE(live ? "the live list" : "the recycle bin");
      const QString list = live ? LiveListStatement() : RecycleBinStatement();
      std::vector<qint64> ascending;
      for (const Titled& t : titles) {
        if (t.live == live) ascending.push_back(t.id);
      }
      EXPECT_EQ(Ids(*connection, list, {SortField::Title, false}), ascending);
      EXPECT_EQ(Ids(*connection, list, {SortField::Title, true}), Reversed(ascending));
      std::sort(ascending.begin(), ascending.end());
      EXPECT_EQ(Ids(*connection, list, {SortField::Id, false}), ascending);
      EXPECT_EQ(Ids(*connection, list, {SortField::Id, true}), Reversed(ascending));
    }
  }

  std::optional<db::Connection> connection;
};

INSTANTIATE_TEST_SUITE_P(Backends, ListOrderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& backend) {
                           return backend.param ? "Server" : "File";
                         });

TEST_P(ListOrderTest, TitlesGoAsAReaderLooksThemUpTheSameOnEveryBackend) {
  EXPECT_TRUE(HasTitleOrder(*connection));
  ExpectEveryOrder(AddTitles());
}

TEST_P(ListOrderTest, ACatalogueMadeBeforeTheIndexIsOrderedAlikeAndGetsIt) {
  DropTitleOrder();
  const std::vector<Titled> titles = AddTitles();
  EXPECT_FALSE(HasTitleOrder(*connection));
  ExpectEveryOrder(titles);
  EXPECT_TRUE(AddTitleOrder(*connection));
  EXPECT_TRUE(HasTitleOrder(*connection));
  EXPECT_FALSE(AddTitleOrder(*connection));
  ExpectEveryOrder(titles);
}

TEST_P(ListOrderTest, TheCataloguesKeyIsTheEnginesSortKey) {
  // Every character up to the Cyrillic Supplement, the quotation marks, and the letters folded
  // with what comes before and after them.
  QStringList titles;
  for (char32_t first = 1; first < 0x530; first += 32) {
    std::u32string run;
    for (char32_t c = first; c < first + 32; ++c) run += c;
    titles << QString::fromUcs4(run.data(), static_cast<qsizetype>(run.size()));
  }
  titles << QStringLiteral(" «„‘Ёлка’“»") << QStringLiteral("\"'  Ёж")
         << QStringLiteral("ZaЯяЁёҐґ");
  for (const QString& title : titles) AddArticle(title);
  const QString key = DialectOf(*connection).TitleOrderTerm(*connection, true);
  const db::CursorPtr rows =
      connection->Prepare(("select nameitem, " + key + " from [table]").toStdString());
  int compared = 0;
  while (rows->Step()) {
    const std::string title = rows->Value(0).toString().toStdString();
    EXPECT_EQ(rows->Value(1).toString().toStdString(), db::SortKey(title)) << title;
    ++compared;
  }
  EXPECT_EQ(compared, titles.size());
}

class ListOrderOnFileTest : public testing::CatalogueTest {};

// Whatever the catalogue's size the first rows come at once: the sorted lists walk the index
// of their order, and the lists in id order keep the one that gives them theirs. What a search
// found is sorted as it is read, in a sorter.
TEST_F(ListOrderOnFileTest, EachListWalksTheIndexOfItsOrder) {
  db::Connection connection(CataloguePath());
  const struct {
    QString list;
    ListOrder order;
    const char* index;
  } cases[] = {
      // SQLite does not call it covering, but reads no row: it only seeks one a column needs.
      {LiveListStatement(), {SortField::Title, false}, "INDEX table_title_order"},
      {RecycleBinStatement(), {SortField::Title, true}, "INDEX table_title_order"},
      {LiveListStatement(), {SortField::Id, true}, "COVERING INDEX table_dele"},
      {RecycleBinStatement(), {}, "COVERING INDEX table_dele"},
      {SearchStatement(false, true), {}, "INDEX table_dele"},
      {SearchStatement(true, true), {}, "INDEX table_dele"},
      {SearchStatement(true, true), {SortField::Title, false}, "INDEX table_dele"},
  };
  for (const auto& [list, order, index] : cases) {
    const bool found = list != LiveListStatement() && list != RecycleBinStatement();
    db::Query query(connection);
    query.SetSQL(list);
    query.SetParameter(kSearchParameter, "%");
    query.SetSort(SortTerms(connection, order, found ? Rows::Found : Rows::List));
    query.Open();
    const db::CursorPtr plan =
        connection.Prepare("EXPLAIN QUERY PLAN " + query.SentSQL().toStdString());
    std::string details;
    while (plan->Step()) details += plan->Value(3).toString().toStdString() + "; ";
    EXPECT_NE(details.find(index), std::string::npos) << query.SentSQL().toStdString() << details;
    const bool sorter = found && order.field == SortField::Title;
    EXPECT_EQ(details.find("TEMP B-TREE") != std::string::npos, sorter) << details;
  }
}

// A table made by hand, as the first Velmora expected it, without an index: once it has the
// titles' order, its lists in id order stay so.
TEST_F(ListOrderOnFileTest, AHandMadeTableKeepsItsListsInIdOrderOnceIndexed) {
  DropTitleOrder();
  Exec("drop index table_dele");
  for (const char* title : {"b", "a", "c"}) AddArticle(QString::fromUtf8(title));
  db::Connection connection(CataloguePath());
  EXPECT_TRUE(AddTitleOrder(connection));
  EXPECT_EQ(Ids(connection, LiveListStatement(), {}), (std::vector<qint64>{1, 2, 3}));
  EXPECT_EQ(Ids(connection, LiveListStatement(), {SortField::Title, false}),
            (std::vector<qint64>{2, 1, 3}));
}

// What is not UTF-8 (another program may store such bytes) keys alike through the SQL and the
// engine, so that a catalogue with the index and one without it order it alike too.
TEST_F(ListOrderOnFileTest, BytesThatAreNotUtf8KeyAlikeInTheIndexAndTheEngine) {
  std::mt19937 random(11);
  // Mostly the bytes the folding and the trimming look at, so that they meet in every way.
  const std::string bytes(
      "\x41\x5a\x61\x20\x22\x27\xd0\xd1\xd2\x81\x90\xaf\x91\xab\xc2\xe2\x80\x9c\xff", 19);
  std::uniform_int_distribution<std::size_t> pick(0, bytes.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  QStringList rows;
  for (int i = 0; i < 500; ++i) {
    QString hex;
    for (int n = length(random); n > 0; --n) {
      hex += QString::asprintf("%02x", static_cast<unsigned char>(bytes[pick(random)]));
    }
    rows << QStringLiteral("(cast(x'%1' as text))").arg(hex);
  }
  Exec(QStringLiteral("insert into [table](nameitem) values") + rows.join(u','));
  EXPECT_EQ(
      Scalar("select count(*) from [table] where title_order is not velmora_sort_key(nameitem)"),
      0);
  EXPECT_EQ(Scalar("select count(*) from [table]"), 500);
}

// The database's own collation orders Cyrillic before Latin; the lists keep theirs.
TEST(ListOrderOnServerTest, TheDatabasesCollationLeavesTheOrderAsItIs) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const testing::ServerDatabase database("C.UTF-8", "ru-RU");
  db::Connection connection(database.Uri());
  CreateEmptyCatalogue(connection);
  for (const char* title : {"яблоко", "Apple", "ёлка", "Ежевика"}) {
    const db::CursorPtr insert = connection.Prepare("insert into [table](nameitem) values(?)");
    insert->Bind(1, QString::fromUtf8(title));
    insert->Run();
  }
  db::Query query(connection);
  query.SetSQL(LiveListStatement());
  query.SetSort(SortTerms(connection, {SortField::Title, false}));
  query.Open();
  QStringList titles;
  for (int row = 0; row < query.RecordCount(); ++row) titles << query.CellValue(row, 1).toString();
  EXPECT_EQ(titles, QStringList({"Apple", "Ежевика", "ёлка", "яблоко"}));

  // The index serves the order, asc and desc, even where sorting the rows would cost less.
  connection.Execute("SET enable_sort = off");
  for (const bool descending : {false, true}) {
    query.SetSort(SortTerms(connection, {SortField::Title, descending}));
    query.Open();
    const db::CursorPtr plan = connection.Prepare("EXPLAIN " + query.SentSQL().toStdString());
    std::string details;
    while (plan->Step()) details += plan->Value(0).toString().toStdString() + "; ";
    EXPECT_NE(details.find("table_title_order"), std::string::npos) << details;
  }

  const db::CursorPtr collated = connection.Prepare(
      "select string_agg(x, ',' order by x) from (values ('яблоко'), ('Apple')) v(x)");
  ASSERT_TRUE(collated->Step());
  EXPECT_EQ(collated->Value(0).toString(), "яблоко,Apple");
}

// Someone else's table is left without it, and nothing is said: the lists are only slower.
TEST(ListOrderOnServerTest, OnlyTheTablesOwnerAddsTheIndex) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const testing::ServerDatabase database;
  db::Connection owner(database.Uri());
  CreateEmptyCatalogue(owner);
  const std::string role = "velmora_reader_" + std::to_string(::getpid());
  owner.Execute("DROP INDEX table_title_order; DROP ROLE IF EXISTS " + role + "; CREATE ROLE " +
                role + " LOGIN PASSWORD 'читатель-1'; GRANT SELECT, INSERT, UPDATE, DELETE ON " +
                "\"table\" TO " + role);
  {
    const std::string uri = database.Uri();
    db::Connection reader("postgresql://" + role + '@' + uri.substr(uri.find('@') + 1));
    reader.SetPassword("читатель-1");
    EXPECT_FALSE(HasTitleOrder(reader));
    EXPECT_FALSE(AddTitleOrder(reader));
    EXPECT_EQ(Ids(reader, LiveListStatement(), {SortField::Title, false}), std::vector<qint64>{});
  }
  EXPECT_FALSE(HasTitleOrder(owner));
  owner.Execute("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

}  // namespace
}  // namespace velmora::table

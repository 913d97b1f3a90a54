#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/Command.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Query.h"
#include "platform/engine/Transaction.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/ArticleTable.h"
#include "table/SearchIndex.h"
#include "table/tests/CareTest.h"
#include "table/tests/SearchCases.h"

namespace velmora::table {
namespace {

using Ids = std::set<qint64>;

// Judged by the statement's text: a narrowed search names the index table, a plain scan does not.
bool Indexed(const Search& search) {
  return search.statement.contains(u"table_search");
}

class SearchIndexTest : public ::testing::Test {
 protected:
  // Adds an article with these exact bytes (std::nullopt for NULL) and returns its id.
  qint64 Add(const std::optional<std::string>& title, const std::optional<std::string>& body,
             bool live = true) {
    return testing::AddExactArticle(connection, title, body, live);
  }

  // Relies on the id being the first column of the statement. The result is a set, so the order of
  // the list plays no part in comparisons.
  Ids Found(const Search& search) {
    query.SetSQL(search.statement);
    for (const auto& [name, value] : search.parameters) query.SetParameter(name, value);
    query.Open();
    Ids ids;
    for (int row = 0; row < query.RecordCount(); ++row) {
      ids.insert(query.CellValue(row, 0).toLongLong());
    }
    return ids;
  }

  // What the scan finds, the yardstick.
  Ids Scanned(const QString& text, bool inTitles, bool inBodies) {
    // With neither field chosen the statement is the bare live list and has no parameter to set.
    Search scan{SearchStatement(inTitles, inBodies), {}};
    if (inTitles || inBodies) scan.parameters.emplace_back(kSearchParameter, SearchPattern(text));
    return Found(scan);
  }

  // Searches through the index (which must be used) and by scanning; both must agree.
  Ids SearchBoth(const QString& text, bool inTitles = true, bool inBodies = true) {
    const Search search = PlanSearch(connection, text, inTitles, inBodies);
    // Without this check a silent fall back to scanning would compare the scan with itself and
    // pass.
    EXPECT_TRUE(Indexed(search)) << text.toStdString();
    const Ids found = Found(search);
    EXPECT_EQ(found, Scanned(text, inTitles, inBodies)) << text.toStdString();
    return found;
  }

  // Rows the index itself lists for an FTS5 query, read past the engine.
  qint64 InIndex(const std::string& match) const {
    // The match text is pasted into the SQL, so it must not hold a single quote. Callers pass a
    // phrase in double quotes, such as "cen".
    return file.Scalar("SELECT count(*) FROM table_search WHERE table_search MATCH '" + match + "'")
        .toLongLong();
  }

  // The triggers react to writes on the articles table and would outlive the index tables; the
  // next edit would then fail on a missing table, so they are dropped as well.
  void DropIndex() const {
    file.Exec(
        "DROP TRIGGER table_search_insert; DROP TRIGGER table_search_delete;"
        "DROP TRIGGER table_search_update; DROP TABLE table_search;"
        "DROP TABLE table_search_state; DROP TABLE table_search_nul;");
  }

  // The order of these members matters: the connection needs the file's path and the query needs
  // the connection, and they are destroyed in reverse.
  testing::CatalogueFile file;
  db::Connection connection{file.Path()};
  db::Query query{connection};
};

TEST_F(SearchIndexTest, ANewCatalogueHasItsIndexAtOnce) {
  // Exists() tells that the index tables are there, Ready() that they cover the whole catalogue; a
  // half-built index has the first without the second.
  EXPECT_TRUE(SearchIndex(file.Path()).Exists());
  EXPECT_TRUE(SearchIndex::Ready(connection));
}

// `indexed` says whether the text holds enough consecutive characters for the index to narrow the
// search.
struct PlanCase {
  QString text;
  bool indexed;
};

TEST_F(SearchIndexTest, EveryRunOfThreeNarrowsAndTheTextStaysAParameter) {
  const std::vector<PlanCase> cases{
      {"ab", true},
      {"abc", true},
      {"a%bcd", true},
      {"a_b_c", false},
      {"a%b_c", false},
      {"[", false},
      {"ab[c]", true},
      {"x[]yz", true},
      {"[abc]de", true},
      {"[abc]d", false},
      {"it\"s' or 1=1", true},
      {"ПоИсК", true},
      {QString::fromUtf8("a\0bc", 4), true},
      {QString::fromUtf8("a\0b", 3), false},
      {"ab\uFFFDcd", true},
      {"a\uFFFDb", false},
      {"\U00010400ab", true},
      {"%%%___", false},
      {"f[a-z]ord", true},
      {"x[a-z]y", true},
      {"[a-z][a-z]x", false},
      {"a[!b]c", false},
      {"a[ -~]c", false},
  };
  std::set<QString> additions;
  for (const PlanCase& c : cases) {
    for (const auto& [titles, bodies] : {std::pair{true, false}, {false, true}, {true, true}}) {
      const Search search = PlanSearch(connection, c.text, titles, bodies);
      const QString scan = SearchStatement(titles, bodies);
      ASSERT_TRUE(search.statement.startsWith(scan)) << search.statement.toStdString();
      EXPECT_EQ(search.statement.size() > scan.size(), c.indexed) << c.text.toStdString();
      if (c.indexed) additions.insert(search.statement.mid(scan.size()));
      ASSERT_EQ(search.parameters.size(), c.indexed ? 2u : 1u);
      EXPECT_EQ(search.parameters.front().second, SearchPattern(c.text));
    }
  }
  EXPECT_EQ(additions.size(), 1u);  // the text is never part of the statement
  const Search all = PlanSearch(connection, "abc", false, false);
  EXPECT_EQ(all.statement, LiveListStatement());
  EXPECT_TRUE(all.parameters.empty());
}

// Characters that FTS5 folds otherwise than LIKE does, and texts it cannot read whole.
TEST_F(SearchIndexTest, TheIndexNeverLosesWhatTheScanFinds) {
  struct Case {
    std::string text;
    QString pattern;
    bool found;
  };
  const std::vector<Case> cases{
      {"\u1C82\u043A\u043D\u043E", "окно", true},  // CYRILLIC SMALL LETTER ROUNDED O
      {"окно", "\u1C82КНО", true},
      {"\u1C84\u0435\u1C81\u0430", "тЕДа", true},  // tall te, long-legged de
      {"stra\u1E9Ee", "STRAß", true},              // capital sharp s
      {"straße", "stra\u1E9E", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
      {"σίσυφος", "ΣΊΣΥΦΟΣ", true},
      {"ЁЛКА", "ёлка", true},
      {"ёлка", "ЁЛК", true},
      {"İstanbul", "İST", true},
      {"ıstanbul", "ISTANBUL", false},
      {"\u212Aelvin", "kelvin", true},                                             // KELVIN SIGN
      {"\u017Fun", "SUN", true},                                                   // LONG S
      {"\U00010400\U00010401\U00010402", "\U00010428\U00010429\U0001042A", true},  // Deseret
      {"\U000104B0\U000104B1\U000104B2", "\U000104D8\U000104D9\U000104DA", true},  // Osage
      {"\u10D0\u10D1\u10D2", "\u1C90\u1C91\u1C92", true},  // Georgian Mkhedruli, Mtavruli
      {"\u13F8\u13F9\u13FA", "\u13F0\u13F1\u13F2", true},  // Cherokee
      {std::string("x\0abcdef", 8), "cde", true},          // past a NUL
      {"ab\xE0\x81\x81"
       "cd",
       "bAc", false},  // an overlong A is no A
      {"ab\xFF"
       "cdef",
       "cde", true},
      {"say \"hi\" now", "\"hi\"", true},
      {"fj", "FJ", true},  // no trigram at all
      {"a fj", "fJ", true},
      {"fjx", "Fj", true},
      {"юг", "ЮГ", true},
      {"\u1C84\u1C82", "то", true},
      {"fj ord", "fj_rd", false},
      {"fjord", "F_ORD", true},
      // Sets spelt out as their members, folded as LIKE folds.
      {"fjord", "f[a-z]ord", true},
      {"fj ord", "f[a-z]ord", false},
      {"FIORD", "f[h-j]ord", true},
      {"\u212Aelvin", "[j-l]elvin", true},
      {"ΣΊΣΥΦΟΣ", "σί[ρ-τ]υφος", true},
      {"ёлка", "[е-ё]лка", true},
      {"ıstanbul", "[h-j]stanbul", false},
      {"\u1C82кно", "[н-п]кно", true},
      {"ab\xFF"
       "cdef",
       "b[\uFFFD]cde", true},
  };
  for (const Case& c : cases) {
    const qint64 title = Add(c.text, "body");
    const qint64 body = Add("title", c.text);
    const Ids found = SearchBoth(c.pattern);
    EXPECT_EQ(found.contains(title), c.found) << c.pattern.toStdString();
    EXPECT_EQ(found.contains(body), c.found) << c.pattern.toStdString();
    file.Exec("DELETE FROM [table]");
  }
  // The letters the index folds otherwise are found all the same.
  const qint64 rounded = Add("\u1C82кно", "");
  EXPECT_TRUE(SearchBoth("ОКНО", true, false).contains(rounded));
  const qint64 nul = Add("", std::string("x\0abcdef", 8));
  EXPECT_TRUE(SearchBoth("cdef", false, true).contains(nul));
}

TEST_F(SearchIndexTest, EverySearchCaseFindsThroughTheIndexWhatTheScanFinds) {
  file.Exec(kSearchArticles);
  for (const SearchCase& c : SearchCases()) {
    const Search search = PlanSearch(connection, c.text, c.titles, c.bodies);
    EXPECT_EQ(Found(search), c.found) << c.name;
    const QString name = QString::fromUtf8(c.name);
    if (name.startsWith(u"two letters") || name.contains(u"pair")) {
      EXPECT_TRUE(Indexed(search)) << c.name;
    }
  }
}

// Random patterns over random texts: the index finds exactly what the scan finds.
TEST_F(SearchIndexTest, RandomPatternsFindWhatTheScanFinds) {
  // The pieces mix letters with unusual case pairs, LIKE's wildcards, quotes and bytes that are
  // not valid UTF-8. The NUL is built as a one-character string, because the literal "\0" would
  // convert to an empty one.
  const std::vector<std::string> textPieces{"a",
                                            "b",
                                            "c",
                                            "A",
                                            "B",
                                            "C",
                                            "о",
                                            "О",
                                            "\u1C82",
                                            "с",
                                            "С",
                                            "т",
                                            "Т",
                                            "\u1C84",
                                            "ё",
                                            "Ё",
                                            "е",
                                            "ß",
                                            "\u1E9E",
                                            "s",
                                            "\u017F",
                                            "σ",
                                            "ς",
                                            "Σ",
                                            "i",
                                            "I",
                                            "\u0130",
                                            "\u0131",
                                            "k",
                                            "\u212A",
                                            "\U00010400",
                                            "\U00010428",
                                            " ",
                                            "%",
                                            "_",
                                            "[",
                                            "\"",
                                            "'",
                                            std::string(1, '\0'),
                                            "\xFF",
                                            "\xE0\x81\x81",
                                            "\xD0",
                                            "abc",
                                            "сто",
                                            "Ёсо"};
  const std::vector<QString> patternPieces{
      "a", "B", "с", "Т",    "о",    "ё",     "Ё",  "ß",   "ς",   "Σ",   "I",   "ı",   "k",
      "s", "%", "_", "[ab]", "[!a]", "[а-я]", "[]", "[о]", "[[]", "[%]", "abc", "СТО", " "};
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(15);
  // Returns an index from 0 to size - 1, so the size must not be zero: size - 1 would wrap round
  // to the largest value.
  const auto pick = [&](std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 80; ++i) {
    std::string text;
    const std::size_t pieces = pick(16);
    for (std::size_t p = 0; p < pieces; ++p) text += textPieces[pick(textPieces.size())];
    texts.push_back(text);
    // About one title in ten and one body in three is NULL, and one article in six is in the
    // recycle bin. The body is drawn from the texts made so far, this one included, so the same
    // text turns up in several articles.
    const bool nullTitle = pick(10) == 0;
    Add(nullTitle ? std::nullopt : std::optional(text),
        pick(3) == 0 ? std::nullopt : std::optional(texts[pick(texts.size())]), pick(6) != 0);
  }
  int indexed = 0;
  for (int round = 0; round < 400; ++round) {
    QString pattern;
    if (round % 2 == 0) {
      // A piece of a stored text, each letter's case changed or not, a wildcard put in or not.
      const QString text = QString::fromUtf8(texts[pick(texts.size())]);
      // An empty text, which happens when no pieces were picked, must not reach pick(), so the
      // start is fixed at 0.
      const auto from =
          text.isEmpty() ? 0 : static_cast<qsizetype>(pick(static_cast<std::size_t>(text.size())));
      // Takes three to seven UTF-16 units, or fewer near the end of the text, so some patterns are
      // too short for the index.
      for (const QChar c : text.mid(from, static_cast<qsizetype>(3 + pick(5)))) {
        pattern += pick(2) == 0 ? c.toUpper() : c.toLower();
      }
      for (const QChar wildcard : {u'_', u'%'}) {
        // The added 1 allows a place after the last character and keeps pick() valid for an empty
        // pattern.
        const auto at = static_cast<qsizetype>(pick(static_cast<std::size_t>(pattern.size()) + 1));
        if (pick(3) == 0) pattern.insert(at, wildcard);
      }
    } else {
      const std::size_t pieces = 1 + pick(7);
      for (std::size_t p = 0; p < pieces; ++p) pattern += patternPieces[pick(patternPieces.size())];
    }
    for (const auto& [titles, bodies] : {std::pair{true, false}, {false, true}, {true, true}}) {
      const Search search = PlanSearch(connection, pattern, titles, bodies);
      indexed += Indexed(search) ? 1 : 0;
      Ids found;
      Ids scanned;
      try {
        found = Found(search);
      } catch (const db::EngineError&) {
        // The ids here are assigned from 1 upwards, so -1 cannot be mistaken for a result; the two
        // sets agree only if both searches fail or both succeed.
        found = {-1};  // refused by LIKE, as the scan must refuse it too
      }
      try {
        scanned = Scanned(pattern, titles, bodies);
      } catch (const db::EngineError&) {
        scanned = {-1};
      }
      ASSERT_EQ(found, scanned) << "'" << pattern.toStdString() << "' " << titles << bodies;
    }
  }
  // The 400 rounds plan 1,200 searches, three for each pattern. Requiring more than 400 through
  // the index keeps the test from passing on scans alone.
  EXPECT_GT(indexed, 400);  // most rounds went through the index
}

// Adds the program's own ways of writing, a command and an edited query, so that they can be set
// against raw SQL run on the file.
class IndexInStepTest : public SearchIndexTest {
 protected:
  void Run(const QString& statement) {
    command.SetCommandText(statement);
    command.Execute();
  }
  // Edits whatever row comes first in the live list, so the caller should have just one live
  // article. The title is reached by the caption the list gives it, the body by its column name.
  void EditFirst(const QString& title, const QString& body) {
    query.SetSQL(LiveListStatement());
    query.Open();
    query.Edit();
    query.SetValue(query.FieldByName("Название статьи"), title);
    query.SetValue(query.FieldByName("item"), body);
    query.Post();
  }

  db::Command command{connection};
};

TEST_F(IndexInStepTest, AddEditDeleteRestoreAndDeleteForGood) {
  Run(AddStatement());
  const qint64 id = connection.LastInsertRowid();
  EXPECT_EQ(SearchBoth("новая"), Ids{id});

  EditFirst("Alpha Centauri", "Кошка спит");
  EXPECT_EQ(SearchBoth("CENTAURI"), Ids{id});
  EXPECT_EQ(SearchBoth("кошка", false, true), Ids{id});
  EXPECT_EQ(SearchBoth("кошка", true, false), Ids{});
  EXPECT_EQ(SearchBoth("новая"), Ids{});
  EXPECT_EQ(InIndex("\"нов\""), 0);  // the old title left the index

  Run(DeleteStatement(QString::number(id)));
  EXPECT_EQ(SearchBoth("centauri"), Ids{});
  Run(RestoreStatement(QString::number(id)));
  EXPECT_EQ(SearchBoth("centauri"), Ids{id});

  // Written the way a copy of Velmora without the index writes: only the triggers keep it.
  file.Exec("UPDATE [table] SET item='Собака лает' WHERE id=" + std::to_string(id));
  EXPECT_EQ(SearchBoth("собака"), Ids{id});
  EXPECT_EQ(SearchBoth("кошка"), Ids{});
  const auto nuls = [&] { return file.Scalar("SELECT count(*) FROM table_search_nul"); };
  file.Exec("UPDATE [table] SET item='nul' || char(0) || 'hidden' WHERE id=" + std::to_string(id));
  EXPECT_EQ(SearchBoth("hidden"), Ids{id});
  EXPECT_EQ(nuls(), 1);
  file.Exec("UPDATE [table] SET item='plain' WHERE id=" + std::to_string(id));
  EXPECT_EQ(nuls(), 0);

  query.SetSQL(LiveListStatement());
  query.Open();
  query.Delete();
  EXPECT_EQ(SearchBoth("centauri"), Ids{});
  EXPECT_EQ(InIndex("\"cen\""), 0);
  EXPECT_EQ(InIndex("\"pla\""), 0);
  file.Exec("INSERT INTO table_search(table_search) VALUES('integrity-check')");
}

bool InsertTriggersThere(db::Connection& connection) {
  const db::CursorPtr read = connection.Prepare(
      "SELECT count(*) FROM sqlite_schema WHERE name IN ('table_search_insert', "
      "'table_search_ends_insert')");
  return read->Step() && read->Int(0) == 2;
}

// A word nearly every article holds would keep them all as candidates, found whole before the
// first row shows: such a search scans, and still finds what the index would.
TEST_F(SearchIndexTest, AWordNearlyEveryArticleHoldsIsSearchedByScanning) {
  file.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4100) "
      "INSERT INTO [table](nameitem, item, dele) SELECT 'Статья ' || i, 'всюду ' || "
      "CASE WHEN i % 50 = 0 THEN 'редко' ELSE 'часто' END, true FROM n");
  const auto plan = [&](const char* text) { return PlanSearch(connection, text, true, true); };
  EXPECT_FALSE(Indexed(plan("ВСЮДУ")));
  EXPECT_FALSE(Indexed(plan("ча[с-т]то")));
  EXPECT_EQ(Found(plan("всюду")).size(), 4100u);
  EXPECT_EQ(Found(plan("часто")), Scanned("часто", true, true));
  EXPECT_EQ(SearchBoth("редко").size(), 82u);
  EXPECT_EQ(SearchBoth("ре[д]ко", false, true).size(), 82u);
  EXPECT_EQ(SearchBoth("статья 4%", true, false).size(), 212u);
}

TEST_F(SearchIndexTest, ABulkInsertIndexesAtTheEndWhatTheTriggersWould) {
  {
    db::Transaction transaction(connection);
    BulkInsertScope bulk(connection);
    EXPECT_FALSE(InsertTriggersThere(connection));
    connection.Execute(kSearchArticles);
    bulk.Finish();
    EXPECT_TRUE(InsertTriggersThere(connection));
    transaction.Commit();
  }
  EXPECT_TRUE(SearchIndex::Ready(connection));
  file.Exec("INSERT INTO table_search(table_search) VALUES('integrity-check')");
  for (const SearchCase& c : SearchCases()) {
    EXPECT_EQ(Found(PlanSearch(connection, c.text, c.titles, c.bodies)), c.found) << c.name;
  }
  const qint64 later = Add("Позже", std::string("добавлена ") + '\0' + "после");
  EXPECT_EQ(SearchBoth("позже"), (Ids{later}));
  EXPECT_EQ(SearchBoth("после", false, true), (Ids{later}));
  EXPECT_EQ(SearchBoth("ле", false, true), (Ids{later}));
  EXPECT_EQ(SearchBoth("же", true, false), (Ids{later}));
}

TEST_F(SearchIndexTest, ABulkInsertGivenUpLeavesTheCatalogueAsItWas) {
  const qint64 kept = Add("Была", "раньше");
  {
    db::Transaction transaction(connection);
    BulkInsertScope bulk(connection);
    Add("Новая", "раньше");
  }
  EXPECT_TRUE(SearchIndex::Ready(connection));
  EXPECT_TRUE(InsertTriggersThere(connection));
  EXPECT_EQ(SearchBoth("раньше"), (Ids{kept}));
  const qint64 later = Add("Позже", "раньше");
  EXPECT_EQ(SearchBoth("раньше"), (Ids{kept, later}));
}

TEST_F(SearchIndexTest, ABulkInsertWhileTheIndexIsBuiltLeavesTheRestToTheBuild) {
  for (int i = 1; i <= 10; ++i) Add("Статья " + std::to_string(i), "страница");
  DropIndex();
  SearchIndex index(file.Path(), 3);
  std::stop_source stop;
  EXPECT_FALSE(index.Build([&](SearchIndex::Progress) { stop.request_stop(); }, stop.get_token()));
  file.Exec("DELETE FROM [table] WHERE id IN (5, 10)");
  {
    db::Transaction transaction(connection);
    BulkInsertScope bulk(connection);
    connection.Execute(
        "INSERT INTO [table](id, nameitem, item) VALUES(5, 'Вставлена', 'страница'),"
        "(11, 'Новая', 'страница')");
    bulk.Finish();
    transaction.Commit();
  }
  EXPECT_FALSE(SearchIndex::Ready(connection));
  EXPECT_TRUE(index.Build({}));
  file.Exec("INSERT INTO table_search(table_search) VALUES('integrity-check')");
  EXPECT_EQ(SearchBoth("страница"), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 11}));
  EXPECT_EQ(SearchBoth("вставлена"), (Ids{5}));
}

TEST_F(SearchIndexTest, ACatalogueWithoutTheIndexSearchesAndGetsIt) {
  // Ids run from 1 to 20, and the ten even ones hold the word that the searches below look for.
  for (int i = 1; i <= 20; ++i) {
    Add("Статья " + std::to_string(i), i % 2 == 0 ? "чётная страница" : "odd page");
  }
  DropIndex();
  db::Connection reader(file.Path());
  // Plans anew at each call, so it shows how the reader sees the index at that moment.
  const auto both = [&] { return PlanSearch(reader, "страница", true, true); };
  EXPECT_FALSE(SearchIndex::Ready(reader));
  EXPECT_FALSE(Indexed(both()));
  EXPECT_EQ(Found(both()).size(), 10u);

  // With batches of three, the first progress report comes after 3 of the 20 articles.
  SearchIndex index(file.Path(), 3);
  EXPECT_FALSE(index.Exists());
  std::stop_source stop;
  std::vector<SearchIndex::Progress> heard;
  // The callback asks for a stop at its first report, so Build ends after one batch and returns
  // false, keeping what it has done.
  EXPECT_FALSE(index.Build(
      [&](SearchIndex::Progress progress) {
        heard.push_back(progress);
        stop.request_stop();
      },
      stop.get_token()));
  EXPECT_TRUE(index.Exists());
  // A partly filled index must not serve searches, because it would hide the articles it has not
  // reached yet.
  EXPECT_FALSE(SearchIndex::Ready(reader));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard.front().done, 3);
  EXPECT_EQ(heard.front().total, 20);

  // The program goes on meanwhile: on articles indexed already, not yet, and new ones.
  file.Exec("UPDATE [table] SET item='страница снова' WHERE id IN (1, 15)");
  file.Exec("UPDATE [table] SET item='нет' WHERE id IN (2, 16)");
  file.Exec("DELETE FROM [table] WHERE id IN (3, 17)");
  file.Exec("INSERT INTO [table](nameitem, item) VALUES('Новая', 'страница')");
  // Ten matched at first; 1 and 15 gained the word, 2 and 16 lost it, 3 and 17 never had it, and
  // the new article adds one: 10 + 2 - 2 + 1 = 11.
  EXPECT_EQ(Found(both()).size(), 11u);

  heard.clear();
  // The second call carries on to the end without a stop token, and its last report must show
  // everything done.
  EXPECT_TRUE(index.Build([&](SearchIndex::Progress progress) { heard.push_back(progress); }));
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().done, heard.back().total);
  EXPECT_TRUE(SearchIndex::Ready(reader));
  EXPECT_TRUE(Indexed(both()));
  // These are the even ids without 2 and 16, plus 1, 15 and the new article 21. An article that
  // was missed or indexed with its old text would break the match with the scan.
  EXPECT_EQ(SearchBoth("страница"), (Ids{1, 4, 6, 8, 10, 12, 14, 15, 18, 20, 21}));
  EXPECT_EQ(SearchBoth("odd page"), (Ids{5, 7, 9, 11, 13, 19}));
  EXPECT_EQ(SearchBoth("нет", false, true), (Ids{2, 16}));
  // "статья 1" matches number 1 and the numbers 10 to 19 except the deleted 17.
  EXPECT_EQ(SearchBoth("статья 1"), (Ids{1, 10, 11, 12, 13, 14, 15, 16, 18, 19}));
  // A finished index returns true at once, and an empty callback is accepted.
  EXPECT_TRUE(index.Build({}));  // nothing left to do
}

TEST_F(SearchIndexTest, AReadOnlyCatalogueKeepsSearchingByScanning) {
  // File permissions do not hold root back, so Build would succeed and the test would mean
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only files";
  Add("Заголовок", "текст статьи");
  DropIndex();
  // The write permission goes only after the article is added and the index dropped, since both of
  // these write to the file.
  std::filesystem::permissions(file.Path(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
  // Building has to create tables, so on a read-only file it reports an error, while the search
  // below still finds the article by scanning.
  EXPECT_THROW(SearchIndex(file.Path()).Build({}), db::EngineError);
  db::Connection reader(file.Path());
  const Search search = PlanSearch(reader, "текст", false, true);
  EXPECT_FALSE(Indexed(search));
  EXPECT_EQ(Found(search).size(), 1u);
}

}  // namespace
}  // namespace velmora::table

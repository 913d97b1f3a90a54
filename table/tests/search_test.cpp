#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Query.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/ArticleTable.h"

namespace velmora::catalogue {
namespace {

TEST(SearchStatementTest, EachScopeNarrowsTheLiveListWithOneParameter) {
  const QString live = LiveListStatement();
  EXPECT_EQ(SearchStatement(false, false), live);
  EXPECT_EQ(SearchStatement(true, false), live + " and (nameitem like :pattern)");
  EXPECT_EQ(SearchStatement(false, true), live + " and (item like :pattern)");
  EXPECT_EQ(SearchStatement(true, true),
            live + " and (nameitem like :pattern or item like :pattern)");
  EXPECT_EQ(SearchPattern(" it's "), "% it's %");
}

// Articles 1..7 (title / body); 8 is in the recycle bin and never found.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file.Exec(
        "INSERT INTO [table](id, nameitem, item, dele) VALUES"
        "(1, 'Новая статья', NULL, 1),"
        "(2, 'Qt notes', 'Widgets and ПОИСК in bodies', 1),"
        "(3, 'It''s a \"quote\"', 'plain', 1),"
        "(4, '100% sure', 'a_b and [x]', 1),"
        "(5, 'Поиск по тексту', 'word', 1),"
        "(6, NULL, '', 1),"
        "(7, 'tail word', 'x''; drop table [table]; --', 1),"
        "(8, 'hidden поиск', 'поиск', 0)");
  }

  std::set<qint64> Find(bool titles, bool bodies, const QString& text) {
    query.SetSQL(SearchStatement(titles, bodies));
    if (titles || bodies) query.SetParameter(kSearchParameter, SearchPattern(text));
    query.Open();
    std::set<qint64> ids;
    for (int row = 0; row < query.RecordCount(); ++row) {
      ids.insert(query.CellValue(row, 0).toLongLong());
    }
    return ids;
  }

  testing::CatalogueFile file;
  db::Connection connection{file.Path()};
  db::Query query{connection};
};

struct SearchCase {
  const char* name;
  bool titles;
  bool bodies;
  QString text;
  std::set<qint64> found;
};

TEST_F(SearchTest, ScopesAndPatterns) {
  const std::vector<SearchCase> cases{
      {"no scope ignores the text", false, false, "zzz", {1, 2, 3, 4, 5, 6, 7}},
      {"title", true, false, "notes", {2}},
      {"body", false, true, "widgets", {2}},
      {"either", true, true, "word", {5, 7}},
      {"empty text, titles: NULL title never matches", true, false, "", {1, 2, 3, 4, 5, 7}},
      {"empty text, bodies: NULL body never matches", false, true, "", {2, 3, 4, 5, 6, 7}},
      {"Cyrillic folding, lower finds upper", true, true, "поиск", {2, 5}},
      {"Cyrillic folding, upper finds lower", true, false, "ПОИСК", {5}},
      {"initial title", true, false, "новая", {1}},
      {"apostrophe", true, false, "it's", {3}},
      {"double quote", true, false, "\"quote\"", {3}},
      {"percent is a wildcard", true, false, "1%e", {4}},
      {"underscore is one character", false, true, "a_b", {4}},
      {"set", true, false, "[qz]t", {2}},
      {"negated set", true, false, "t[!a-z ]", {3}},
      {"range", true, false, "q[r-u]", {2, 3}},
      {"bracketed literal", false, true, "[[]x]", {4}},
      {"leading blank", true, false, " word", {7}},
      {"trailing blank", true, false, "word ", {}},
      {"SQL-ish text is only text", true, true, "'; drop table ", {7}},
      // [table] is a set of one character here, so the literal "[table]" is not found.
      {"SQL-ish text with a set", true, true, "'; drop table [table]; --", {}},
      {"10,000 characters", true, true, QString(10000, u'w'), {}},
  };
  for (const SearchCase& c : cases) EXPECT_EQ(Find(c.titles, c.bodies, c.text), c.found) << c.name;
  EXPECT_EQ(file.Count(), 8);
}

TEST_F(SearchTest, LoneBracketIsAnErrorAndLeavesTheListClosed) {
  try {
    Find(true, true, "[");
    FAIL();
  } catch (const db::EngineError& error) {
    EXPECT_NE(std::string(error.what()).find("unclosed '['"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RecordCount(), 0);
}

TEST_F(SearchTest, FoundArticlesCanBeEditedLikeTheLiveList) {
  Find(false, true, "widgets");
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_TRUE(query.CanModify());
  query.Edit();
  query.SetValue(query.FieldByName("Название статьи"), "Renamed");
  query.Post();
  EXPECT_EQ(file.Scalar("SELECT nameitem FROM [table] WHERE id=2").toString(), "Renamed");
}

}  // namespace
}  // namespace velmora::catalogue

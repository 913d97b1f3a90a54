#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Query.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/ArticleTable.h"
#include "table/tests/SearchCases.h"

namespace velmora::table {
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

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override { file.Exec(kSearchArticles); }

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

TEST_F(SearchTest, ScopesAndPatterns) {
  for (const SearchCase& c : SearchCases())
    EXPECT_EQ(Find(c.titles, c.bodies, c.text), c.found) << c.name;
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
}  // namespace velmora::table

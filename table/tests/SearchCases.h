/*
 * Search expectations shared by tests of more than one backend: a script of articles, a table of
 * searches with the ids each one must find, and helpers that run them. A test loads the script,
 * turns each case into a statement with PlanSearch, runs it through FoundIds and compares the two
 * id sets. The expected ids are the row ids of the script, so changing an article means checking
 * the whole table of cases again.
 */
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <set>
#include <vector>

#include "platform/engine/Connection.h"
#include "platform/engine/Query.h"
#include "table/ArticleTable.h"
#include "table/SearchIndex.h"
#include "table/tests/CareTest.h"

namespace velmora::table {

// Articles 1..7 (title / body); 8 is in the recycle bin and never found. Both backends read it.
inline constexpr char kSearchArticles[] =
    "INSERT INTO \"table\"(id, nameitem, item, dele) VALUES"
    "(1, 'Новая статья', NULL, true),"
    "(2, 'Qt notes', 'Widgets and ПОИСК in bodies', true),"
    "(3, 'It''s a \"quote\"', 'plain', true),"
    "(4, '100% sure', 'a_b and [x]', true),"
    "(5, 'Поиск по тексту', 'word', true),"
    "(6, NULL, '', true),"
    "(7, 'tail word', 'x''; drop table [table]; --', true),"
    "(8, 'hidden поиск', 'поиск', false)";

// `text` is a LIKE pattern, so %, _ and [ ] act as wildcards in it. `found` is a set, so neither
// the order of the rows nor a repeated id affects the comparison.
struct SearchCase {
  const char* name;
  bool titles;
  bool bodies;
  QString text;
  std::set<qint64> found;
};

// What each search of kSearchArticles finds, on either backend.
inline std::vector<SearchCase> SearchCases() {
  // Matches are substrings without regard to case. For example, "q[r-u]" finds 2 through the "Qt"
  // of its title and 3 through the "qu" of "quote", while "t[!a-z ]" finds only 3, where the t of
  // "It's" is followed by an apostrophe.
  return {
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
      {"two letters", true, false, "qt", {2}},
      {"two letters in either", true, true, "or", {5, 7}},
      {"two letters ending a title", true, false, "ЬЯ", {1}},
      {"two Cyrillic letters, folded", true, true, "ои", {2, 5}},
      {"two letters found nowhere", true, true, "qz", {}},
      {"underscore between pairs", true, false, "qu_te", {3}},
      {"underscore between pairs in either", true, true, "wo_d", {5, 7}},
      {"a set before a pair", true, true, "w[a-z]rd", {5, 7}},
      {"a set beside one letter", true, true, "[wx]o", {5, 7}},
      {"a set inside a word", true, true, "wid[a-z]ets", {2}},
      {"a range of capitals inside a Cyrillic word", true, true, "по[А-Я]ск", {2, 5}},
      {"a Cyrillic set beside letters", true, true, "п[нопр]иск", {2, 5}},
      {"a range of digits", true, false, "1[0-9]0", {4}},
      {"a negated set", true, true, "wo[!q]d", {5, 7}},
      {"two sets in a row", true, true, "[a-z][a-z]rd", {5, 7}},
  };
}

// The ids `search` finds in the catalogue of `connection`.
inline std::set<qint64> FoundIds(db::Connection& connection, const Search& search) {
  db::Query query(connection);
  query.SetSQL(search.statement);
  for (const auto& [name, value] : search.parameters) query.SetParameter(name, value);
  query.Open();
  std::set<qint64> ids;
  // Column 0 is read as the id, so the statement must select the id first.
  for (int row = 0; row < query.RecordCount(); ++row) {
    ids.insert(query.CellValue(row, 0).toLongLong());
  }
  return ids;
}

// After a bulk insert into the search articles: the index is ready and finds what every case
// finds, and an article added afterwards is indexed by the triggers again.
inline void ExpectTheIndexAfterABulkInsert(db::Connection& connection) {
  // Checked first because the search scans while the index is not ready: the cases below would
  // then pass without touching the index.
  ASSERT_TRUE(SearchIndex::Ready(connection));
  for (const SearchCase& c : SearchCases()) {
    EXPECT_EQ(FoundIds(connection, PlanSearch(connection, c.text, c.titles, c.bodies)), c.found)
        << c.name;
  }
  // The word is in no other body, so the one expected id is the new article's. A missing insert
  // trigger would leave it out of the index, and the narrowed search would not find it.
  const std::int64_t later = testing::AddExactArticle(connection, "Позже", "добавлена");
  EXPECT_EQ(FoundIds(connection, PlanSearch(connection, "добавлена", false, true)),
            (std::set<qint64>{later}));
}

}  // namespace velmora::table

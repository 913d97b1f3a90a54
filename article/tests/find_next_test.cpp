/*
 * Checks the search behind "find next" as a plain function of the text, the current selection and
 * the search text, without a window. A table lists single presses and chains of presses, and one
 * loop compares each outcome with the expected one. A separate test fixes which characters are
 * folded.
 */
#include <gtest/gtest.h>

#include <vector>

#include "article/FindNext.h"

namespace velmora::article {
namespace {

// One call of FindNext: the selection going in, as start and length, and the outcome expected from
// it.
struct Press {
  TextSelection before;
  FindOutcome expected;
};

struct FindCase {
  const char* name;
  QString text;
  QString search;
  std::vector<Press> presses;
};

// A press starts from the selection the memo holds; walks chain one press's result into the next.
TEST(FindNext, WalksThroughOccurrencesAsTheArticleWindowDoes) {
  // A selection equal to the search text, case aside, makes the search go on behind it; with
  // another selection or a bare caret it starts at the top. In "abab", {0, 2} leads to {2, 2}, and
  // the miss after that leaves a caret at {4, 0}, from which the next press would start over. A
  // miss from another selection leaves it as it was. Overlaps are skipped: in "aaa", the search
  // for "aa" goes on at 2, where one letter is left.
  const std::vector<FindCase> cases = {
      {"text begins with the search text", "abc def", "abc", {{{0, 0}, {true, {0, 3}}}}},
      {"adjacent occurrences",
       "abab",
       "ab",
       {{{0, 0}, {true, {0, 2}}}, {{0, 2}, {true, {2, 2}}}, {{2, 2}, {false, {4, 0}}}}},
      {"overlapping occurrences are not found",
       "aaa",
       "aa",
       {{{0, 0}, {true, {0, 2}}}, {{0, 2}, {false, {2, 0}}}}},
      {"Latin case folded both ways",
       "x ABC y aBc",
       "abc",
       {{{0, 0}, {true, {2, 3}}}, {{2, 3}, {true, {8, 3}}}, {{8, 3}, {false, {11, 0}}}}},
      {"Cyrillic must match in case",
       QStringLiteral("Поиск и поиск"),
       QStringLiteral("поиск"),
       {{{0, 0}, {true, {8, 5}}}}},
      {"Cyrillic in another case is not found",
       QStringLiteral("ПОИСК"),
       QStringLiteral("поиск"),
       {{{0, 0}, {false, {0, 0}}}}},
      {"empty search text never matches",
       "abc",
       "",
       {{{0, 0}, {false, {0, 0}}}, {{1, 0}, {false, {1, 0}}}, {{0, 2}, {false, {0, 2}}}}},
      {"empty text", "", "a", {{{0, 0}, {false, {0, 0}}}}},
      {"caret in the middle starts at the top", "ab ab", "ab", {{{3, 0}, {true, {0, 2}}}}},
      {"other selection starts at the top and stays after a miss",
       "xyz ab",
       "ab",
       {{{0, 3}, {true, {4, 2}}}, {{1, 2}, {true, {4, 2}}}}},
      {"other selection stays as it was without a hit", "xyz", "q", {{{0, 3}, {false, {0, 3}}}}},
      {"hand-made selection equal to the search text continues after it",
       "Ab ab AB",
       "aB",
       {{{3, 2}, {true, {6, 2}}}}},
      {"restart at the top after not found",
       "ab ab",
       "ab",
       {{{0, 0}, {true, {0, 2}}},
        {{0, 2}, {true, {3, 2}}},
        {{3, 2}, {false, {5, 0}}},
        {{5, 0}, {true, {0, 2}}}}},
      {"only a-z fold: accented and symbols exact",
       QStringLiteral("É é [ {"),
       QStringLiteral("é"),
       {{{0, 0}, {true, {2, 1}}}}},
      {"brackets are not letters", "[ {", "{", {{{0, 0}, {true, {2, 1}}}}},
      {"line breaks count as one character each",
       "one\ntwo\nONE",
       "one",
       {{{0, 0}, {true, {0, 3}}}, {{0, 3}, {true, {8, 3}}}}},
      {"search text longer than the text", "ab", "abc", {{{0, 0}, {false, {0, 0}}}}},
      {"selection past the end is clipped", "ab", "ab", {{{7, 9}, {true, {0, 2}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "press " << i + 1);
      const auto& press = c.presses[i];
      // Each press takes its start from the table and not from the previous outcome, so one wrong
      // step doesn't make the following ones fail too.
      const FindOutcome outcome = FindNext(c.text, press.before, c.search);
      EXPECT_EQ(outcome.found, press.expected.found);
      EXPECT_EQ(outcome.selection.start, press.expected.selection.start);
      EXPECT_EQ(outcome.selection.length, press.expected.selection.length);
    }
  }
}

TEST(FindNext, FoldsOnlyLatinLetters) {
  // The signs @, [, ` and { are the direct neighbours of the Latin letter ranges in ASCII, so a
  // range that is one too wide would change them. Umlauts and Cyrillic letters have to pass
  // through as they are.
  EXPECT_EQ(FoldLatin(QStringLiteral("azAZ09_@[`{ äöü жЖ")), QStringLiteral("AZAZ09_@[`{ äöü жЖ"));
}

}  // namespace
}  // namespace velmora::article

/*
 * Pins down how JetPattern matches, what it tells about the literal text in a pattern, and which
 * patterns it refuses, then checks the same matcher as SQLite's like(). Tables of cases fix the
 * rules one by one. A slow, plain matcher then judges the fast one on random input, and a scan
 * over code points checks the members given for sets. The last part goes through SQL, where NULL,
 * numbers and errors come in.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/EngineError.h"
#include "platform/engine/JetLike.h"
#include "platform/engine/sqlite/SqliteInternals.h"

namespace velmora::db {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool matches;
};

// Case is folded one character to one: ß stays a single character and never equals SS, while the
// final sigma ς and σ fold to the same letter.
TEST(JetLikeTest, PatternsMatchAsJetDoes) {
  // A set takes one character, but the empty set [] takes none: "a[]b" matches "ab", and "[]_"
  // matches "x" because only the _ takes a character. In "[]]" the set is again empty and the
  // second bracket stands for itself. [!] excludes nothing and so takes any one character. Inside
  // a set, % and _ are plain characters, and a hyphen at either end is one too.
  const std::vector<Case> cases{
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "ABC", true},
      {"", "", true},
      {"", "a", false},
      {"%", "", true},
      {"%", "anything", true},
      {"%%", "x", true},
      {"a%", "a", true},
      {"%a", "ba", true},
      {"%a", "ab", false},
      {"%word%", "a WoRd here", true},
      {"%word%", "a wor d", false},
      {"%wo%rd%", "wo----rd", true},
      {"%ab%ab%", "aab", false},
      {"%ab%ab%", "abab", true},
      {"%aab", "aaab", true},
      {"_", "я", true},
      {"_", "", false},
      {"__", "я", false},
      {"a_c", "abc", true},
      {"a_c", "ac", false},
      {"[abc]", "b", true},
      {"[abc]", "B", true},
      {"[abc]", "d", false},
      {"[!abc]", "d", true},
      {"[!abc]", "A", false},
      {"[a-z]x", "Qx", true},
      {"[A-Z]", "q", true},
      {"[0-9]", "x", false},
      {"[а-я]", "Ж", true},
      {"[!а-я]", "ж", false},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[[]", "[", true},
      {"a]", "a]", true},
      {"[%]", "%", true},
      {"[%]", "x", false},
      {"[_]", "_", true},
      {"[]", "a", false},
      {"[!]", "a", true},
      {"%поиск%", "Это ПОИСК текста", true},
      {"%ПОИСК%", "это поиск", true},
      {"%ёж%", "ЁЖИК", true},
      {"%straße%", "STRASSE", false},
      {"%ΣΊΣΥΦΟΣ%", "σίσυφος", true},
      {"%k%", "\xE2\x84\xAA", true},  // KELVIN SIGN folds to k
      {"%'%", "it's", true},
      {"%\"%", "say \"hi\"", true},
      {"% x%", "a x", true},
      {"% x%", "ax", false},
      {"%word %", "the word", false},
      {"%a%",
       "\xFF\xFE"
       "a",
       true},  // invalid bytes are characters of their own
      {"_a",
       "\xFF"
       "a",
       true},
      {"%\xD0%", "\xD0", true},
      {"[]", "", true},
      {"a[]b", "ab", true},
      {"a[]b", "a b", false},
      {"%[]%", "x", true},
      {"[]]", "]", true},
      {"[]_", "x", true},
      // Overlong forms, surrogates and values past U+10FFFF are stray bytes, one character each.
      {"A", "\xE0\x81\x81", false},
      {"%A%", "x\xE0\x81\x81", false},
      {"_A", "x\xE0\x81\x81", false},
      {"___", "\xE0\x81\x81", true},
      {"____", "\xF0\x80\x81\x81", true},
      {"___", "\xED\xA0\x80", true},
      {"____", "\xF4\x90\x80\x80", true},
      {"_", "\xF0\x9F\x98\x80", true},
      {"_", "\xED\x9F\xBF", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JetPattern(c.pattern).Matches(c.text), c.matches)
        << "'" << c.pattern << "' vs '" << c.text << "'";
  }
}

TEST(JetLikeTest, LiteralRunsAreWhatEveryMatchHoldsInOrder) {
  // A run ends at %, at _ and at a set of several members. A set of one member is as good as the
  // character, so "w[%]x[[]y" stays one run, "w%x[y", and [] takes nothing, so "x[]y" gives "xy".
  // Runs come out folded.
  const std::vector<std::pair<const char*, std::vector<std::u32string>>> cases{
      {"", {}},
      {"%", {}},
      {"%AbC%", {U"abc"}},
      {"a_b%cd", {U"a", U"b", U"cd"}},
      {"x[]y", {U"xy"}},
      {"w[%]x[[]y", {U"w%x[y"}},
      {"ab[cd]ef[!g]h[a-c]i", {U"ab", U"ef", U"h", U"i"}},
      {"%СлОвО ё%", {U"слово ё"}},
  };
  for (const auto& [pattern, runs] : cases) {
    EXPECT_EQ(JetPattern(pattern).LiteralRuns(), runs) << pattern;
  }
}

// Each position of a run: every folded character a matching text has there.
TEST(JetLikeTest, LiteralChoicesSpellOutSmallSets) {
  // Members are folded, sorted and given once: "[cbaCBA]" comes to "abc". "[Z-a]" spans Z, the six
  // signs between the cases, and a; Z folds to z and so moves to the end. The range from U+03C1 to
  // U+03C4 holds ρ, ς, σ and τ, but three members, as ς folds to σ. A negated set or one too large
  // breaks the run like _ does: "[ -~]" has 95 characters, still 69 after folding, against the 64
  // allowed.
  const std::vector<std::pair<const char*, std::vector<std::vector<std::u32string>>>> cases{
      {"", {}},
      {"%Ab_c%", {{U"a", U"b"}, {U"c"}}},
      {"f[a-e]ord", {{U"f", U"abcde", U"o", U"r", U"d"}}},
      {"[A-C]x", {{U"abc", U"x"}}},
      {"[cbaCBA]", {{U"abc"}}},
      {"[j-l]", {{U"jkl"}}},
      {"[Z-a]", {{U"[\\]^_`az"}}},
      {"[\xCF\x81-\xCF\x84]", {{U"\u03C1\u03C3\u03C4"}}},
      {"[Е-Я]", {{U"ежзийклмнопрстуфхцчшщъыьэюя"}}},
      {"a[!b]c", {{U"a"}, {U"c"}}},
      {"a[ -~]c", {{U"a"}, {U"c"}}},
      {"a[\x01-\xF4\x8F\xBF\xBF]c", {{U"a"}, {U"c"}}},
  };
  for (const auto& [pattern, runs] : cases) {
    EXPECT_EQ(JetPattern(pattern).LiteralChoices(64), runs) << pattern;
  }
  // [a-z] has 26 members, one more than the 25 allowed, so it is left out and x stands alone.
  EXPECT_EQ(JetPattern("x[a-z]").LiteralChoices(25),
            (std::vector<std::vector<std::u32string>>{{U"x"}}));
  // Members are exactly the foldings of what the set matches (÷ folds into [à-þ]).
  for (const char* set : {"[À-Þ]", "[a-z]", "[Z-a]", "[ρ-τ]", "[Е-Я]", "[j-l0-9]", "[\u212A]",
                          "[ẞ]", "[\U00010400-\U00010410]"}) {
    const JetPattern pattern(set);
    // A pattern of one set has a single run with a single position. at() throws if the set was not
    // spelled out.
    const std::u32string members = pattern.LiteralChoices(64).at(0).at(0);
    std::u32string matched;
    // Runs past U+10410, the end of the highest range in the list above.
    for (char32_t c = 1; c < 0x10500; ++c) {
      // Surrogates are no characters of their own and have no valid UTF-8 form.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const QByteArray text = QString::fromUcs4(&c, 1).toUtf8();
      if (pattern.Matches(std::string_view(text.constData(), text.size())) &&
          matched.find(LikeFold(c)) == std::u32string::npos) {
        matched += LikeFold(c);
      }
    }
    // The scan goes by unfolded code points: for "[Z-a]" it meets A, then Z, then the signs,
    // giving a and z ahead of the signs.
    std::sort(matched.begin(), matched.end());
    EXPECT_EQ(members, matched) << set;
  }
}

TEST(JetLikeTest, RefusedPatterns) {
  for (const char* pattern : {"[", "%[abc", "[!", "a[z-a]"}) {
    EXPECT_THROW(JetPattern{pattern}, EngineError) << pattern;
  }
}

TEST(JetLikeTest, CheckNamesTheFaultAndWhereItIs) {
  using Kind = JetPattern::Fault::Kind;
  // The fault covers bytes from `begin` up to but not including `end`. In "x[az-a]" the range z-a
  // takes bytes 3, 4 and 5, hence 3 and 6. An unclosed set runs from its bracket to the end of the
  // pattern. For a valid pattern the two numbers are not looked at.
  const struct {
    const char* pattern;
    std::optional<Kind> kind;
    std::size_t begin, end;
  } cases[] = {
      {"[abc", Kind::UnclosedSet, 0, 4},
      {"ab[!c", Kind::UnclosedSet, 2, 5},
      // A range cut short by the end is no range: the set is what is wrong.
      {"[a-", Kind::UnclosedSet, 0, 3},
      {"x[az-a]", Kind::ReversedRange, 3, 6},
      // Bytes, not characters: each Cyrillic letter is two.
      {"я[я-а]", Kind::ReversedRange, 3, 8},
      {"[]", std::nullopt, 0, 0},
      {"[[]", std::nullopt, 0, 0},
      {"a]b", std::nullopt, 0, 0},
      {"[a-z]%[-]", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::optional<JetPattern::Fault> fault = JetPattern::Check(c.pattern);
    ASSERT_EQ(fault.has_value(), c.kind.has_value());
    if (!fault) {
      // Check and the constructor have to agree: what one passes the other accepts, and what one
      // faults the other throws on.
      EXPECT_NO_THROW(JetPattern{c.pattern});
      continue;
    }
    EXPECT_EQ(fault->kind, *c.kind);
    EXPECT_EQ(fault->begin, c.begin);
    EXPECT_EQ(fault->end, c.end);
    EXPECT_THROW(JetPattern{c.pattern}, EngineError);
  }
}

TEST(JetLikeTest, LongTextsAndManyCandidates) {
  // Each of the 100000 positions could start a match that fails later for want of a b, so work or
  // recursion that grows badly with the length would show here.
  std::string text(100000, 'a');
  EXPECT_FALSE(JetPattern("%ab%").Matches(text));
  EXPECT_FALSE(JetPattern("%a_a_b").Matches(text));
  // A capital, so that the match at the very end also depends on folding.
  text += "B";
  EXPECT_TRUE(JetPattern("%ab").Matches(text));
  EXPECT_TRUE(JetPattern("%AAB%").Matches(text));
}

// A plain recursive matcher over whole code points, without any skipping, as the yardstick.
bool Reference(const std::u32string& p, std::size_t i, const std::u32string& t, std::size_t j) {
  const auto fold = [](char32_t c) { return QChar::toCaseFolded(c); };
  if (i == p.size()) return j == t.size();
  if (p[i] == U'%') {
    // Runs up to and including the end of the text, since % may take nothing or all that is left.
    for (std::size_t k = j; k <= t.size(); ++k) {
      if (Reference(p, i + 1, t, k)) return true;
    }
    return false;
  }
  // Whatever follows takes one character, so an exhausted text fails here.
  if (j == t.size()) return false;
  if (p[i] == U'[') {
    const std::size_t close = p.find(U']', i + 1);
    const bool negated = p[i + 1] == U'!';
    bool in = false;
    // Compares members one by one and knows no ranges, which is enough for the two sets among the
    // pieces below, [ab] and [!a].
    for (std::size_t k = i + (negated ? 2 : 1); k < close; ++k) in |= fold(p[k]) == fold(t[j]);
    return in != negated && Reference(p, close + 1, t, j + 1);
  }
  return (p[i] == U'_' || fold(p[i]) == fold(t[j])) && Reference(p, i + 1, t, j + 1);
}

TEST(JetLikeTest, AgreesWithAPlainMatcherOnRandomCases) {
  // The sets are whole pieces, so a random pattern is never refused as unclosed. % is listed twice
  // to be drawn twice as often.
  const std::vector<std::u32string> patternPieces{U"a", U"A", U"b",    U"я",    U"Я",  U"%",
                                                  U"%", U"_", U"[ab]", U"[!a]", U"ab", U"яа"};
  const std::vector<std::u32string> textPieces{U"a", U"A", U"b", U"я", U"Я", U"c", U"ab"};
  // A fixed seed, so that a failing round can be run again.
  std::mt19937 random(7);
  const auto build = [&](const std::vector<std::u32string>& pieces, int most) {
    std::u32string out;
    const int count = std::uniform_int_distribution<int>(0, most)(random);
    for (int i = 0; i < count; ++i) {
      out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
    return out;
  };
  const auto utf8 = [](const std::u32string& s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
  };
  for (int round = 0; round < 20000; ++round) {
    // Few pieces on purpose: the time the plain matcher needs grows steeply with the number of %
    // signs.
    const std::u32string pattern = build(patternPieces, 6);
    const std::u32string text = build(textPieces, 10);
    ASSERT_EQ(JetPattern(utf8(pattern)).Matches(utf8(text)), Reference(pattern, 0, text, 0))
        << "'" << utf8(pattern) << "' vs '" << utf8(text) << "'";
  }
}

// Through SQLite: like() with NULLs, the ESCAPE form and an invalid pattern.
class LikeFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // SQLite turns the LIKE operator into a call of like(), so replacing the function changes the
    // operator on this connection.
    InstallJetLike(db_);
  }
  // sqlite3_close refuses while a statement is open, which is why Eval finalizes its own before
  // returning.
  void TearDown() override { sqlite3_close(db_); }

  // "1", "0", "NULL" or "error: ..."
  std::string Eval(const char* expression) const {
    sqlite3_stmt* raw = nullptr;
    const std::string sql = std::string("SELECT ") + expression;
    // A failed prepare leaves `raw` null, so there is nothing to finalize on this way out.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      return std::string("error: ") + sqlite3_errmsg(db_);
    }
    std::string result;
    if (sqlite3_step(raw) != SQLITE_ROW) {
      // The message is copied before the finalize, after which SQLite may replace it.
      result = std::string("error: ") + sqlite3_errmsg(db_);
    } else if (sqlite3_column_type(raw, 0) == SQLITE_NULL) {
      // Asked for first, since reading a NULL as an integer gives 0, the same as no match.
      result = "NULL";
    } else {
      result = std::to_string(sqlite3_column_int(raw, 0));
    }
    sqlite3_finalize(raw);
    return result;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(LikeFunctionTest, OverridesTheOperatorAndNullNeverMatches) {
  EXPECT_EQ(Eval("'ПРИВЕТ' LIKE '%при%'"), "1");
  EXPECT_EQ(Eval("'b' LIKE '[abc]'"), "1");
  EXPECT_EQ(Eval("NULL LIKE '%'"), "NULL");
  EXPECT_EQ(Eval("'' LIKE NULL"), "NULL");
  // NOT of NULL is NULL, so coalesce gives 'no', which Eval reads as the integer 0. A like() that
  // answered 0 for NULL would give 1 here.
  EXPECT_EQ(Eval("coalesce(NULL NOT LIKE '%', 'no')"), "0");
  EXPECT_EQ(Eval("12 LIKE '1_'"), "1");
  // rfind with position 0 tests whether the text starts with these words.
  EXPECT_EQ(Eval("'a' LIKE 'a' ESCAPE '\\'").rfind("error: LIKE ... ESCAPE", 0), 0u);
  EXPECT_NE(Eval("'a' LIKE '[a'").find("unclosed '['"), std::string::npos);
}

}  // namespace
}  // namespace velmora::db

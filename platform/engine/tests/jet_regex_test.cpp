#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/EngineError.h"
#include "platform/engine/JetRegex.h"

namespace velmora::db {
namespace {
using namespace std::string_view_literals;

struct Case {
  std::string_view pattern;
  std::string_view regex;
};

// Each expected expression matches the same texts as the pattern: the server test checks that
// on random pairs; these fix the spelling of the hard cases.
TEST(JetRegexTest, PatternsAsRegularExpressions) {
  const std::vector<Case> cases{
      {"", "^$"},
      {"%", ""},
      {"%мир%", "[Мм][Ии][Рр]"},
      {"a%", "^[Aa]"},
      {"%1", "1$"},
      {"a_%b", "^[Aa]..*[Bb]$"},
      // Every metacharacter stands for itself.
      {R"(.*+?(){}|^$\)", R"(^\.\*\+\?\(\)\{\}\|\^\$\\$)"},
      {"[[\\]", R"(^[\[\\]$)"},
      {"[]-^]", R"(^-\^\]$)"},
      {"[]]", R"(^\]$)"},
      {"[a-]", R"(^[\-Aa]$)"},
      {"[!-]", R"(^[^\-]$)"},
      {"[!^a]", R"(^[^A\^a]$)"},
      // Case by folding alone: KELVIN SIGN and LONG S fold into a-z, ẞ to ß, İ and ı to nothing.
      {"k", "^[Kk\u212A]$"},
      {"ß", "^[ßẞ]$"},
      {"İı", "^İı$"},
      {"σ", "^[Σςσ]$"},
      {"[abc]", "^[A-Ca-c]$"},
      {"[!abc]", "^[^A-Ca-c]$"},
      {"[a-z]", "^[A-Za-zſ\u212A]$"},
      {"[!a-z]", "^[^A-Za-zſ\u212A]$"},
      {"[а-я]", "^[А-яᲀ-ᲆ]$"},
      // A range matches its own code points, and those whose folding lies between its ends'
      // foldings: Z-a folds to z-a, which holds nothing; Á folds past à.
      {"[Z-a]", "^[Z-a]$"},
      {"[a-À]", "^[A-Za-À×ßàſẞ\u212A]$"},
      {"[a-\U0010FFFF]", R"(^[^\u0001-@\[-`]$)"},
      {"[]", "^$"},
      {"a[]b", "^[Aa][Bb]$"},
      {"[!]", "^.$"},
      // Control characters by number; an invalid byte is U+FFFD, as JetPattern reads it.
      {"\x01[\x02-\x1F]", R"(^\u0001[\u0002-\u001F]$)"},
      {"a\xFF", "^[Aa]\uFFFD$"},
      // No server text holds a NUL.
      {"a\0b"sv, ".^"},
      {"%[\0]%"sv, ".^"},
      {"[!\0]"sv, "^.$"},
      {"%[\0a]%"sv, "[Aa]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JetLikeRegex(c.pattern), c.regex) << "'" << c.pattern << "'";
  }
}

TEST(JetRegexTest, RefusesWhatJetRefuses) {
  for (const char* pattern : {"[", "%[abc", "[!", "a[z-a]", "[a-"}) {
    EXPECT_THROW(JetLikeRegex(pattern), EngineError) << pattern;
  }
}

}  // namespace
}  // namespace velmora::db

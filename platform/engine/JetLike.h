#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

// Jet's LIKE: % any run, _ one character, [abc], [a-z], [!abc], [] nothing at all; case ignored
// for every alphabet (Unicode simple case folding); both arguments UTF-8, where an invalid byte is
// one character that only wildcards match.
class JetPattern {
 public:
  // Why Jet refuses a pattern, and where: the bytes [begin, end) of the pattern that are at fault,
  // the set from its '[' to the end for an unclosed one, the two ends and their '-' for a reversed
  // range.
  struct Fault {
    enum class Kind : std::uint8_t { UnclosedSet, ReversedRange };
    Kind kind;
    std::size_t begin, end;
  };
  // Nothing when Jet takes the pattern.
  static std::optional<Fault> Check(std::string_view pattern);

  // Throws EngineError for a pattern Jet would refuse (an unclosed '[', a reversed range).
  explicit JetPattern(std::string_view pattern);
  bool Matches(std::string_view text) const;
  // The runs of characters that a matching text must hold one after another, folded (LikeFold),
  // in pattern order; a set of one character counts as that character.
  std::vector<std::u32string> LiteralRuns() const;
  // The runs as LiteralRuns gives them, where a set also stands in a run when it is not negated
  // and matches at most `mostMembers` characters once folded: each position holds every folded
  // character a matching text can have there, in code point order.
  std::vector<std::vector<std::u32string>> LiteralChoices(std::size_t mostMembers) const;

 private:
  // Spells the parsed pattern as a server's regular expression (JetRegex.h).
  friend class JetRegexWriter;

  JetPattern() = default;
  std::optional<Fault> Parse(std::string_view pattern);

  enum class Kind : std::uint8_t { Any, One, Literal, Set };
  // The UTF-8 spelling of a code point that folds to a literal, used to jump to where the
  // literal can match.
  struct Spelling {
    std::array<unsigned char, 4> bytes{};
    std::uint8_t size = 0;
  };
  struct Element {
    Kind kind;
    bool negated = false;
    char32_t folded = 0;                // Literal
    std::uint32_t first = 0, last = 0;  // Set: ranges_[first, last); Literal: spellings_
  };
  struct Range {
    char32_t low, high, foldedLow, foldedHigh;
  };
  static constexpr std::size_t kMaxSpellings = 8;

  bool ElementMatches(const Element& element, char32_t c) const;
  // Every folded character `set` matches; nothing when there are more than `most` or the set is
  // negated or too wide to count through.
  std::optional<std::u32string> SetMembers(const Element& set, std::size_t most) const;
  std::size_t NextCandidate(const Element& literal, std::string_view text, std::size_t from,
                            std::array<std::size_t, kMaxSpellings>& next) const;

  std::vector<Element> elements_;
  std::vector<Range> ranges_;
  std::vector<Spelling> spellings_;
};

// The case folding LIKE compares by, and every code point that folds to `folded` (itself first).
char32_t LikeFold(char32_t c);
std::vector<char32_t> CodePointsFoldingTo(char32_t folded);

}  // namespace velmora::db

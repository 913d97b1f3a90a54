/*
 * Compiles a LIKE pattern in UTF-8 and matches text against it without regard to case. Parse turns
 * the pattern into elements_, where a set points to its slice of ranges_ and a literal to its
 * slice of spellings_, the UTF-8 forms of the characters that fold to it. Matches walks elements
 * and text together and, after a '%', lets NextCandidate jump to the next place where the
 * following literal can stand. LiteralRuns and LiteralChoices read the same elements to tell which
 * folded characters a matching text must hold side by side.
 */
#include "platform/engine/JetLike.h"

#include <QChar>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/engine/EngineError.h"

namespace velmora::db {
namespace {

constexpr std::size_t kNotFound = std::string_view::npos;
// Not searched for yet, as opposed to kNotFound, which means searched for in vain.
constexpr std::size_t kUnknown = kNotFound - 1;
constexpr char32_t kReplacement = 0xFFFD;
// Latin, Greek, Cyrillic and the rest of the two-byte UTF-8 range fold by table.
constexpr char32_t kTableSize = 0x800;

struct FoldTable {
  std::array<char32_t, kTableSize> folded{};
  FoldTable() {
    for (char32_t c = 0; c < kTableSize; ++c) folded[c] = QChar::toCaseFolded(c);
  }
};
const FoldTable kFold;

// Folds one code point to one code point, so a letter whose full folding is longer, such as ß,
// does not match "ss".
inline char32_t Fold(char32_t c) {
  return c < kTableSize ? kFold.folded[c] : QChar::toCaseFolded(c);
}

inline bool Continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// One code point at s (n > 0 bytes available); an invalid byte counts as one character.
inline char32_t Decode(const unsigned char* s, std::size_t n, std::size_t& size) {
  const unsigned char c = s[0];
  // Set before the checks, so that each return of kReplacement moves on by a single byte and the
  // next byte is read afresh.
  size = 1;
  if (c < 0x80) return c;
  // Stray continuation bytes (80 to BF) and C0 and C1, which could only begin an overlong form.
  if (c < 0xC2) return kReplacement;
  if (c < 0xE0) {
    if (n < 2 || !Continuation(s[1])) return kReplacement;
    size = 2;
    // For example D0 96 gives (0x10 << 6) | 0x16 = U+0416.
    return (char32_t(c & 0x1F) << 6) | (s[1] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid like any other stray byte:
  // read as characters they would hide text from every search that looks for its bytes.
  if (c < 0xF0) {
    if (n < 3 || !Continuation(s[1]) || !Continuation(s[2])) return kReplacement;
    const char32_t code = (char32_t(c & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) return kReplacement;
    size = 3;
    return code;
  }
  if (c < 0xF5) {
    if (n < 4 || !Continuation(s[1]) || !Continuation(s[2]) || !Continuation(s[3])) {
      return kReplacement;
    }
    const char32_t code = (char32_t(c & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
                          (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    if (code < 0x10000 || code > 0x10FFFF) return kReplacement;
    size = 4;
    return code;
  }
  return kReplacement;
}

// Returns how many bytes of `out` were written; the rest are left as they were.
std::size_t Encode(char32_t c, std::array<unsigned char, 4>& out) {
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

// Every code point whose folding differs from itself, sorted by its folding.
const std::vector<std::pair<char32_t, char32_t>>& Unfoldings() {
  // Goes through the whole Unicode range, so it is done once, at first use; a static local is
  // initialised safely even when threads arrive together.
  static const auto table = [] {
    std::vector<std::pair<char32_t, char32_t>> pairs;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const char32_t folded = Fold(c);
      if (folded != c) pairs.emplace_back(folded, c);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  }();
  return table;
}

}  // namespace

char32_t LikeFold(char32_t c) {
  return Fold(c);
}

// Expects a character that is already folded: 'k' gives k, K and the Kelvin sign U+212A, but 'K'
// gives only itself, since nothing folds to it.
std::vector<char32_t> CodePointsFoldingTo(char32_t folded) {
  std::vector<char32_t> all{folded};
  const auto& table = Unfoldings();
  // Zero is the smallest second member, so this lands on the first pair with the wanted folding.
  auto it = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, char32_t>{folded, 0});
  for (; it != table.end() && it->first == folded; ++it) all.push_back(it->second);
  return all;
}

// Parses into a pattern that is thrown away and hands back the fault, where the constructor throws
// it as an EngineError.
std::optional<JetPattern::Fault> JetPattern::Check(std::string_view pattern) {
  return JetPattern().Parse(pattern);
}

JetPattern::JetPattern(std::string_view pattern) {
  const std::optional<Fault> fault = Parse(pattern);
  if (!fault) return;
  const char* why =
      fault->kind == Fault::Kind::UnclosedSet ? "unclosed '['" : "reversed range in '[...]'";
  throw EngineError("Invalid LIKE pattern '" + std::string(pattern) + "': " + why);
}

// Stops at the first fault, whose positions count bytes of the pattern; the elements read by then
// stay behind, so the object is of use only when nothing is returned.
std::optional<JetPattern::Fault> JetPattern::Parse(std::string_view pattern) {
  const auto* s = reinterpret_cast<const unsigned char*>(pattern.data());
  const std::size_t n = pattern.size();
  std::size_t i = 0;
  const auto next = [&] {
    std::size_t size = 0;
    const char32_t c = Decode(s + i, n - i, size);
    i += size;
    return c;
  };
  while (i < n) {
    const std::size_t start = i;
    const char32_t c = next();
    if (c == U'%') {
      // Neighbouring '%' become one element, also in "%[]%". Matches relies on it: what follows an
      // Any element is not another one.
      if (elements_.empty() || elements_.back().kind != Kind::Any) elements_.push_back({Kind::Any});
    } else if (c == U'_') {
      elements_.push_back({Kind::One});
    } else if (c == U'[' && i < n && s[i] == ']') {
      ++i;  // "[]" stands for nothing at all
    } else if (c == U'[') {
      Element set{Kind::Set};
      set.first = static_cast<std::uint32_t>(ranges_.size());
      // "[!]" ends up as a negated set without ranges, which matches any one character.
      if (i < n && s[i] == '!') {
        set.negated = true;
        ++i;
      }
      bool closed = false;
      while (i < n) {
        const std::size_t rangeStart = i;
        const char32_t low = next();
        if (low == U']') {
          closed = true;
          break;
        }
        char32_t high = low;
        // A '-' just before "]" is a member itself: "[a-]" holds a and '-'.
        if (i + 1 < n && s[i] == '-' && s[i + 1] != ']') {
          ++i;
          high = next();
          // Compared before folding. In "x[c-a]" the fault runs from byte 2 to byte 5, around
          // "c-a".
          if (high < low) return Fault{Fault::Kind::ReversedRange, rangeStart, i};
        }
        const char32_t foldedLow = Fold(low);
        const char32_t foldedHigh = Fold(high);
        // The folded ends may come out reversed though the plain ones are in order: "[Z-a]" folds
        // to z and a. The folded half then matches nothing and the plain half still works.
        ranges_.push_back({low, high, foldedLow, foldedHigh});
      }
      if (!closed) return Fault{Fault::Kind::UnclosedSet, start, n};
      set.last = static_cast<std::uint32_t>(ranges_.size());
      elements_.push_back(set);
    } else {
      Element literal{Kind::Literal};
      literal.folded = Fold(c);
      literal.first = static_cast<std::uint32_t>(spellings_.size());
      const std::vector<char32_t> spellings = CodePointsFoldingTo(literal.folded);
      // Invalid text bytes read as U+FFFD, which no spelling finds: no skipping then.
      if (spellings.size() <= kMaxSpellings && literal.folded != kReplacement) {
        for (const char32_t each : spellings) {
          Spelling spelling;
          spelling.size = static_cast<std::uint8_t>(Encode(each, spelling.bytes));
          spellings_.push_back(spelling);
        }
      }
      literal.last = static_cast<std::uint32_t>(spellings_.size());
      elements_.push_back(literal);
    }
  }
  return std::nullopt;
}

// A set of one character counts as a literal, and other elements end the run: "%ab[c]_d%" gives
// "abc" and "d".
std::vector<std::u32string> JetPattern::LiteralRuns() const {
  std::vector<std::u32string> runs(1);
  for (const Element& element : elements_) {
    const bool single = element.kind == Kind::Set && !element.negated &&
                        element.last == element.first + 1 &&
                        ranges_[element.first].low == ranges_[element.first].high;
    if (element.kind == Kind::Literal) {
      runs.back() += element.folded;
    } else if (single) {
      runs.back() += ranges_[element.first].foldedLow;
    } else if (!runs.back().empty()) {
      // Opened only after a run that holds something, so no empty runs arise between elements such
      // as "_%".
      runs.emplace_back();
    }
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

// Gives the distinct foldings of the characters the set matches, or nothing when the set is
// negated or has more than `most` of them.
std::optional<std::u32string> JetPattern::SetMembers(const Element& set, std::size_t most) const {
  // Wider ranges are looked through no further: they hold more members than any narrowing takes.
  constexpr char32_t kWidest = 1024;
  if (set.negated) return std::nullopt;
  std::u32string members;
  bool fits = true;
  const auto add = [&](char32_t folded) {
    if (folded >= 0xD800 && folded <= 0xDFFF) return;  // no text decodes to a surrogate
    if (members.find(folded) == std::u32string::npos) members += folded;
    fits = fits && members.size() <= most;
  };
  for (std::uint32_t r = set.first; r < set.last && fits; ++r) {
    const Range& range = ranges_[r];
    // Parse has refused reversed ranges, so this unsigned difference cannot wrap.
    if (range.high - range.low >= kWidest) return std::nullopt;
    for (char32_t c = range.low; c <= range.high && fits; ++c) add(Fold(c));
    // Reversed foldings match nothing in ElementMatches either, and the difference below would
    // wrap.
    if (range.foldedLow > range.foldedHigh) continue;
    if (range.foldedHigh - range.foldedLow >= kWidest) return std::nullopt;
    // A character matches, too, when its folding lies between the ends' foldings.
    for (char32_t folded = range.foldedLow; folded <= range.foldedHigh && fits; ++folded) {
      // Keeps only values that some character folds to. In "[!-Z]" the foldings run from '!' to
      // 'z': '_' is added, being its own folding, while 'A' is not, since nothing folds to it.
      if (Fold(folded) == folded || CodePointsFoldingTo(folded).size() > 1) add(folded);
    }
  }
  if (!fits || members.empty()) return std::nullopt;
  std::sort(members.begin(), members.end());
  return members;
}

// Like LiteralRuns, but each place in a run lists the folded characters allowed there. "%a[bc]_d"
// gives {"a", "bc"} and {"d"}; with mostMembers 1 the set breaks the run and leaves {"a"} and
// {"d"}.
std::vector<std::vector<std::u32string>> JetPattern::LiteralChoices(std::size_t mostMembers) const {
  std::vector<std::vector<std::u32string>> runs(1);
  for (const Element& element : elements_) {
    std::optional<std::u32string> members;
    if (element.kind == Kind::Literal) {
      members = std::u32string(1, element.folded);
    } else if (element.kind == Kind::Set) {
      members = SetMembers(element, mostMembers);
    }
    if (members) {
      runs.back().push_back(std::move(*members));
    } else if (!runs.back().empty()) {
      runs.emplace_back();
    }
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

bool JetPattern::ElementMatches(const Element& element, char32_t c) const {
  switch (element.kind) {
    case Kind::One:
      return true;
    case Kind::Literal:
      return Fold(c) == element.folded;
    case Kind::Set: {
      const char32_t folded = Fold(c);
      bool in = false;
      // Either test is enough: 'b' is in "[A-C]" by its folding, '^' is in "[Z-a]" by its plain
      // value. Negation applies to the result over all ranges.
      for (std::uint32_t r = element.first; r < element.last && !in; ++r) {
        const Range& range = ranges_[r];
        in = (c >= range.low && c <= range.high) ||
             (folded >= range.foldedLow && folded <= range.foldedHigh);
      }
      return in != element.negated;
    }
    case Kind::Any:
      break;
  }
  return false;
}

// The first position at or after `from` where the literal can match. `next` remembers, per
// spelling, where it was last found: the positions asked for only grow while one '%' is
// being extended, so each spelling's run is searched once.
std::size_t JetPattern::NextCandidate(const Element& literal, std::string_view text,
                                      std::size_t from,
                                      std::array<std::size_t, kMaxSpellings>& next) const {
  if (literal.first == literal.last) return from;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t best = kNotFound;
  for (std::uint32_t v = literal.first; v < literal.last; ++v) {
    std::size_t& found = next[v - literal.first];
    // A hit still ahead is used again. kNotFound is larger than any position, so a spelling once
    // missed is not searched for again under the same '%'.
    if (found == kUnknown || found < from) {
      const Spelling& spelling = spellings_[v];
      const std::size_t tail = spelling.size - 1u;
      found = kNotFound;
      // Search by the last byte: in Cyrillic every lead byte is one of two values.
      for (std::size_t pos = from + tail; pos < n;) {
        const void* hit = std::memchr(s + pos, spelling.bytes[tail], n - pos);
        if (hit == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - s);
        // The last byte was found, so only those before it are compared. For D0 B6 a hit on B6 at
        // byte 5 with D0 at byte 4 gives position 4.
        if (std::memcmp(s + at - tail, spelling.bytes.data(), tail) == 0) {
          found = at - tail;
          break;
        }
        pos = at + 1;
      }
    }
    best = std::min(best, found);
  }
  return best;
}

// Only the last '%' is ever extended: the part before it already matched at its earliest place, so
// moving an earlier '%' could only leave less text. "%ab" on "aab" tries a at 0, fails on the
// second a, resumes at 1 and matches.
bool JetPattern::Matches(std::string_view text) const {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t m = elements_.size();
  std::size_t p = 0;
  std::size_t t = 0;
  // The last '%' met and where its run currently ends: a mismatch extends that run by one.
  std::size_t starP = kNotFound;
  std::size_t starT = 0;
  std::array<std::size_t, kMaxSpellings> next{};
  const auto resume = [&](std::size_t from) {
    // Exists because a '%' that ends the pattern has returned true before resume is called.
    const Element& after = elements_[starP + 1];
    if (after.kind == Kind::Literal) from = NextCandidate(after, text, from, next);
    // The literal occurs nowhere further on, so no longer run of this '%' can help and the whole
    // match fails.
    if (from == kNotFound) return false;
    starT = t = from;
    p = starP + 1;
    return true;
  };
  while (true) {
    if (p < m && elements_[p].kind == Kind::Any) {
      if (p + 1 == m) return true;
      starP = p;
      // What was remembered belongs to the literal after the previous '%'.
      next.fill(kUnknown);
      if (!resume(t)) return false;
      continue;
    }
    // With the text used up, extending a '%' would leave even less for the remaining elements, so
    // this decides at once.
    if (t == n) return p == m;
    if (p < m) {
      std::size_t size = 0;
      const char32_t c = Decode(s + t, n - t, size);
      if (ElementMatches(elements_[p], c)) {
        ++p;
        t += size;
        continue;
      }
    }
    // Reached on a mismatch, and also when the pattern ends before the text does, as the whole
    // text has to match.
    if (starP == kNotFound) return false;
    std::size_t size = 0;
    // Decoded only for its size, so that the run grows by a whole character; starT is not past t,
    // which is below n here, so a byte is there to read.
    Decode(s + starT, n - starT, size);
    if (!resume(starT + size)) return false;
  }
}

}  // namespace velmora::db

#include "platform/engine/JetRegex.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/engine/JetLike.h"
#include "platform/text/Utf8.h"

namespace velmora::db {
namespace {

// Closed ranges of code points, sorted, neither overlapping nor touching.
using CodeSet = std::vector<std::pair<char32_t, char32_t>>;

constexpr char32_t kLast = 0x10FFFF;
// What a server text can hold: every code point but NUL and the surrogates.
const CodeSet kText{{1, 0xD7FF}, {0xE000, kLast}};
// Matches no text at all: a character before the start.
constexpr std::string_view kNothing = ".^";

CodeSet Normalized(CodeSet set) {
  std::sort(set.begin(), set.end());
  CodeSet out;
  for (const auto& [low, high] : set) {
    if (!out.empty() && low <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, high);
    } else {
      out.emplace_back(low, high);
    }
  }
  return out;
}

CodeSet Inverted(const CodeSet& set) {
  CodeSet out;
  char32_t next = 0;
  for (const auto& [low, high] : set) {
    if (low > next) out.emplace_back(next, low - 1);
    next = high + 1;
  }
  if (next <= kLast) out.emplace_back(next, kLast);
  return out;
}

CodeSet Intersection(const CodeSet& a, const CodeSet& b) {
  CodeSet out;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    const char32_t low = std::max(a[i].first, b[j].first);
    const char32_t high = std::min(a[i].second, b[j].second);
    if (low <= high) out.emplace_back(low, high);
    if (a[i].second < b[j].second) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

CodeSet TextOutside(const CodeSet& set) {
  return Intersection(kText, Inverted(set));
}

// Every code point whose folding differs from itself, by code point, with its folding.
const std::vector<std::pair<char32_t, char32_t>>& Unfixed() {
  static const auto table = [] {
    std::vector<std::pair<char32_t, char32_t>> pairs;
    for (char32_t c = 0; c <= kLast; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const char32_t folded = LikeFold(c);
      if (folded != c) pairs.emplace_back(c, folded);
    }
    return pairs;
  }();
  return table;
}

// Every code point whose folding lies in [low, high].
CodeSet FoldingInto(char32_t low, char32_t high) {
  if (low > high) return {};
  CodeSet moved;
  CodeSet arriving;
  for (const auto& [c, folded] : Unfixed()) {
    if (c >= low && c <= high) moved.emplace_back(c, c);
    if (folded >= low && folded <= high) arriving.emplace_back(c, c);
  }
  CodeSet out = Intersection({{low, high}}, Inverted(Normalized(std::move(moved))));
  out.insert(out.end(), arriving.begin(), arriving.end());
  return Normalized(std::move(out));
}

// `c` standing for itself, inside brackets or out; control characters by number, so that the
// expression stays readable in a log.
void AppendChar(std::string& out, char32_t c, bool inBrackets) {
  const std::string_view special = inBrackets ? "\\]-[^" : "\\^$.|?*+()[]{}";
  if (c < 0x20 || c == 0x7F) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
    out += escaped;
    return;
  }
  if (c < 0x80 && special.find(static_cast<char>(c)) != std::string_view::npos) out += '\\';
  text::AppendUtf8(out, c);
}

void AppendRanges(std::string& out, const CodeSet& set) {
  for (const auto& [low, high] : set) {
    AppendChar(out, low, true);
    if (high > low + 1) out += '-';
    if (high > low) AppendChar(out, high, true);
  }
}

// One character out of `set` (not empty), as the shorter of the class and its complement.
void AppendOneOf(std::string& out, const CodeSet& set) {
  if (set == kText) {
    out += '.';
    return;
  }
  if (set.size() == 1 && set[0].first == set[0].second) {
    AppendChar(out, set[0].first, false);
    return;
  }
  const CodeSet outside = TextOutside(set);
  out += '[';
  if (outside.size() < set.size()) {
    out += '^';
    AppendRanges(out, outside);
  } else {
    AppendRanges(out, set);
  }
  out += ']';
}

}  // namespace

class JetRegexWriter {
 public:
  static std::string Write(const JetPattern& pattern) {
    const auto& elements = pattern.elements_;
    std::size_t begin = 0;
    std::size_t end = elements.size();
    std::string out;
    if (begin < end && elements[begin].kind == JetPattern::Kind::Any) {
      ++begin;
    } else {
      out += '^';
    }
    const bool openEnd = end > 0 && elements[end - 1].kind == JetPattern::Kind::Any;
    if (openEnd && end > begin) --end;
    for (std::size_t i = begin; i < end; ++i) {
      const JetPattern::Element& element = elements[i];
      if (element.kind == JetPattern::Kind::Any) {
        out += ".*";
        continue;
      }
      const CodeSet set = Matching(pattern, element);
      if (set.empty()) return std::string(kNothing);
      AppendOneOf(out, set);
    }
    if (!openEnd) out += '$';
    return out;
  }

 private:
  // The text characters one element that is not % matches, after ElementMatches.
  static CodeSet Matching(const JetPattern& pattern, const JetPattern::Element& element) {
    switch (element.kind) {
      case JetPattern::Kind::Literal:
        return Intersection(kText, FoldingInto(element.folded, element.folded));
      case JetPattern::Kind::Set: {
        CodeSet in;
        for (std::uint32_t r = element.first; r < element.last; ++r) {
          const JetPattern::Range& range = pattern.ranges_[r];
          in.emplace_back(range.low, range.high);
          const CodeSet folding = FoldingInto(range.foldedLow, range.foldedHigh);
          in.insert(in.end(), folding.begin(), folding.end());
        }
        in = Intersection(kText, Normalized(std::move(in)));
        return element.negated ? TextOutside(in) : in;
      }
      case JetPattern::Kind::One:
      case JetPattern::Kind::Any:
        break;
    }
    return kText;
  }
};

std::string JetLikeRegex(std::string_view pattern) {
  return JetRegexWriter::Write(JetPattern(pattern));
}

}  // namespace velmora::db

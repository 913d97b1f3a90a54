/*
 * Builds a title's sort key in two steps: leading blanks and quotation marks are stripped, then
 * letters are folded through one table. SortKeyFoldings hands out that same table, so the key and
 * any spelling made from it share one list. Text outside the table, broken UTF-8 included, passes
 * through byte by byte. For example, «Ёлка» becomes елка»: the opening mark goes, the closing one
 * stays.
 */
#include "platform/engine/SortKey.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace velmora::db {
namespace {

// The count must match the entries: a missing one would leave an empty `from`, whose first byte
// Folder reads.
constexpr std::array<Folding, 65> kFoldings{{
    {"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}, {"F", "f"}, {"G", "g"}, {"H", "h"},
    {"I", "i"}, {"J", "j"}, {"K", "k"}, {"L", "l"}, {"M", "m"}, {"N", "n"}, {"O", "o"}, {"P", "p"},
    {"Q", "q"}, {"R", "r"}, {"S", "s"}, {"T", "t"}, {"U", "u"}, {"V", "v"}, {"W", "w"}, {"X", "x"},
    {"Y", "y"}, {"Z", "z"}, {"А", "а"}, {"Б", "б"}, {"В", "в"}, {"Г", "г"}, {"Д", "д"}, {"Е", "е"},
    {"Ж", "ж"}, {"З", "з"}, {"И", "и"}, {"Й", "й"}, {"К", "к"}, {"Л", "л"}, {"М", "м"}, {"Н", "н"},
    {"О", "о"}, {"П", "п"}, {"Р", "р"}, {"С", "с"}, {"Т", "т"}, {"У", "у"}, {"Ф", "ф"}, {"Х", "х"},
    {"Ц", "ц"}, {"Ч", "ч"}, {"Ш", "ш"}, {"Щ", "щ"}, {"Ъ", "ъ"}, {"Ы", "ы"}, {"Ь", "ь"}, {"Э", "э"},
    {"Ю", "ю"}, {"Я", "я"}, {"Ё", "е"}, {"ё", "е"}, {"Є", "є"}, {"І", "і"}, {"Ї", "ї"}, {"Ў", "ў"},
    {"Ґ", "ґ"},
}};

// Every `from` is one or two bytes, an ASCII letter or a lead byte with its continuation, so
// no two of them overlap and no `to` forms one with its neighbours: one pass from the left gives
// what replacing them one after another gives.
class Folder {
 public:
  Folder() {
    for (const Folding& folding : kFoldings) {
      const auto first = static_cast<unsigned char>(folding.from[0]);
      if (folding.from.size() == 1) {
        single_[first] = folding.to;
      } else {
        pairs_.emplace(Pair(first, static_cast<unsigned char>(folding.from[1])), folding.to);
      }
    }
  }

  // Appends to `key`. A pair is looked up only when a second byte exists, so a lead byte cut off
  // at the end is copied as it is.
  void Fold(std::string_view text, std::string& key) const {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (!single_[byte].empty()) {
        key += single_[byte];
        continue;
      }
      if (i + 1 < text.size()) {
        const auto found = pairs_.find(Pair(byte, static_cast<unsigned char>(text[i + 1])));
        if (found != pairs_.end()) {
          key += found->second;
          ++i;
          continue;
        }
      }
      key += text[i];
    }
  }

 private:
  // Ё is the bytes D0 81, so its pair is 0xD081.
  static std::uint16_t Pair(unsigned char lead, unsigned char next) {
    return static_cast<std::uint16_t>(lead << 8 | next);
  }
  std::array<std::string_view, 256> single_{};
  std::unordered_map<std::uint16_t, std::string_view> pairs_;
};

// Expects the first byte of a sequence; a continuation byte would be taken for a longer one.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// As SQLite's ltrim(text, kSortKeyTrimmed): whole UTF-8 sequences of the set, compared as bytes.
std::string_view Trimmed(std::string_view text) {
  // Each drop restarts the search through the set, so mixed runs go in any order; text made only
  // of such characters ends empty.
  while (!text.empty()) {
    bool dropped = false;
    for (std::size_t at = 0; at < kSortKeyTrimmed.size();) {
      const std::size_t length = SequenceLength(static_cast<unsigned char>(kSortKeyTrimmed[at]));
      const std::string_view character = kSortKeyTrimmed.substr(at, length);
      at += length;
      if (text.starts_with(character)) {
        text.remove_prefix(character.size());
        dropped = true;
        break;
      }
    }
    if (!dropped) break;
  }
  return text;
}

}  // namespace

std::span<const Folding> SortKeyFoldings() {
  return kFoldings;
}

std::string SortKey(std::string_view text) {
  static const Folder folder;
  const std::string_view trimmed = Trimmed(text);
  std::string key;
  // Enough for the whole key, as each `to` is as long as its `from`.
  key.reserve(trimmed.size());
  folder.Fold(trimmed, key);
  return key;
}

}  // namespace velmora::db

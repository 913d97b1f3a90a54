#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmora::db {

// The order of titles in Velmora's lists, the same on every backend and in every program that
// opens a catalogue: the title's key compared byte by byte. The key is the text with the letters
// of the Latin alphabet and of the Russian, Ukrainian and Belarusian alphabets folded to lower
// case, Ё and ё read as е, and the blanks and quotation marks before its first word dropped. So
// case makes no difference, Ё stands among the Е, «Война и мир» among the В, digits come before
// letters and Latin letters before Cyrillic ones, as in the lists of Windows.
//
// The folding is spelled for SQL with replace() and ltrim() alone, which every SQLite and
// PostgreSQL has: a catalogue's index of the keys must never need a function of Velmora's own.

// One letter and what it reads as, both UTF-8.
struct Folding {
  std::string_view from;
  std::string_view to;
};
// In the order the SQL applies them; no `to` is the `from` of another.
std::span<const Folding> SortKeyFoldings();
// The characters dropped before the first word, UTF-8.
inline constexpr std::string_view kSortKeyTrimmed = " \"'«»„“”‘’";

// The key of a UTF-8 text, byte for byte what the SQL spelling gives (also for bytes that are not
// UTF-8). A NULL title has the key of an empty one.
std::string SortKey(std::string_view text);

// SortKey as an SQL function of SQLite connections, for statements only (never in a schema): it
// orders a catalogue that has no index of the keys (yet) in the same order.
inline constexpr char kSortKeyFunction[] = "velmora_sort_key";

}  // namespace velmora::db

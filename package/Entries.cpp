/*
 * Finds and describes a package's entries from their headers, without reading the data. Lookups
 * walk the headers with a cursor and stop at the wanted entry; where the store remembers an
 * entry's start, the walk begins there, once a checksum has confirmed that the note still fits the
 * package. ForEachEntryStart produces such notes and EntryCheck ties each one to its header, so
 * both must number entries alike. ChooseEntries works on name lists alone.
 */
#include "package/Entries.h"

#include <algorithm>
#include <unordered_map>

namespace velmora::package {

EntryHeaders ReadEntryHeaders(ByteSource& package) {
  EntryHeaders headers;
  // An empty source counts as a whole package without entries, not as one cut short.
  if (package.Size() == 0) return headers;
  PackageFileCursor cursor(package, PackageFileCursor::kHeaderReadAhead);
  headers.end = WalkEntryHeaders(cursor, [&](std::size_t index, const std::string& storedName,
                                             std::int32_t dataSize, const FileSpan* data) {
    headers.entries.push_back({index, storedName, dataSize, data ? *data : FileSpan{}});
    return true;
  });
  headers.readError = cursor.ReadError();
  return headers;
}

namespace {

// Entry `index` walked to from a known entry; nothing in `trusted` when the known entry is not
// where the note says, and the whole walk must decide.
struct FoundFrom {
  bool trusted = false;
  std::optional<EntryHeader> entry;
};

FoundFrom FindEntryFrom(ByteSource& package, std::size_t index, const KnownEntry& known) {
  FoundFrom result;
  PackageFileCursor cursor(package, PackageFileCursor::kHeaderReadAhead);
  const auto count = TakeEntryCount(cursor);
  // A note is refused before any jump if its index is not below the entry count (a negative count
  // is taken as 0) or its offset lies inside the count or past the end.
  if (!count || known.index >= static_cast<std::size_t>(std::max(*count, 0)) ||
      known.offset < cursor.Position() || known.offset >= package.Size()) {
    return result;
  }
  cursor.SkipTo(known.offset);
  WalkEntryHeadersFrom(
      cursor, static_cast<std::int64_t>(known.index), *count,
      [&](std::size_t at, const std::string& storedName, std::int32_t dataSize,
          const FileSpan* data) {
        // The known entry comes first in the walk. With a note for entry 200 and entry 250 wanted,
        // 200 is checked, 200 to 249 are passed over and 250 is taken.
        if (at == known.index) {
          result.trusted = EntryCheck(at, storedName, dataSize) == known.check;
          if (!result.trusted) return false;
        }
        if (at < index) return true;
        result.entry = EntryHeader{at, storedName, dataSize, data ? *data : FileSpan{}};
        return false;
      });
  return result;
}

}  // namespace

std::optional<EntryHeader> FindEntry(ByteSource& package, std::size_t index) {
  if (package.Size() == 0) return std::nullopt;
  // The walk only goes forward, so a note beyond the wanted entry is of no use.
  if (const auto known = package.KnownEntryBefore(index); known && known->index <= index) {
    // A trusted walk is final even if it found nothing: the package then ends or fails before the
    // entry. An untrusted one falls through to the walk from the start.
    if (FoundFrom found = FindEntryFrom(package, index, *known); found.trusted) return found.entry;
  }
  std::optional<EntryHeader> found;
  PackageFileCursor cursor(package, PackageFileCursor::kHeaderReadAhead);
  WalkEntryHeaders(cursor, [&](std::size_t at, const std::string& storedName, std::int32_t dataSize,
                               const FileSpan* data) {
    if (at < index) return true;
    found = EntryHeader{at, storedName, dataSize, data ? *data : FileSpan{}};
    return false;
  });
  return found;
}

std::uint64_t EntryCheck(std::size_t index, const std::string& storedName, std::int32_t dataSize) {
  // FNV-1a over the number, the name and the size.
  std::uint64_t hash = 14695981039346656037ULL;
  const auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  };
  const auto number = static_cast<std::uint64_t>(index);
  // Taking bytes by shifts, lowest first, gives the same sum whatever the machine's byte order. A
  // size of -1 goes in as four 0xFF bytes.
  for (int shift = 0; shift < 64; shift += 8) mix(static_cast<unsigned char>(number >> shift));
  for (const char c : storedName) mix(static_cast<unsigned char>(c));
  const auto size = static_cast<std::uint32_t>(dataSize);
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(size >> shift));
  return hash;
}

void ForEachEntryStart(ByteSource& package, const std::function<void(const KnownEntry&)>& found,
                       std::size_t firstIndex) {
  if (package.Size() == 0) return;
  PackageFileCursor cursor(package, PackageFileCursor::kHeaderReadAhead);
  const auto count = TakeEntryCount(cursor);
  if (!count) return;
  std::uint64_t start = cursor.Position();
  WalkEntryHeadersFrom(
      cursor, 0, *count,
      [&](std::size_t at, const std::string& storedName, std::int32_t dataSize, const FileSpan*) {
        // With firstIndex 10 the third entry is numbered 12, and its check is computed from 12
        // too; the offset still counts from the start of this package.
        const std::size_t index = firstIndex + at;
        found({index, start, EntryCheck(index, storedName, dataSize)});
        // Set after `found` has been given the current start; the position reached now is where
        // the next header begins.
        start = cursor.Position();
        return true;
      });
}

ChosenEntries ChooseEntries(const std::vector<std::string>& listNames,
                            const std::vector<std::string>& names) {
  ChosenEntries choice;
  choice.chosen.assign(listNames.size(), false);
  std::unordered_map<std::string, std::size_t> lines;
  // The first line of a text wins: a later equal one was renamed "File_" in the list anyway.
  for (std::size_t i = listNames.size(); i-- > 0;) lines[listNames[i]] = i;
  for (const std::string& name : names) {
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    // The name as typed is tried first, then with '\' for '/', so "docs/a.txt" finds the line
    // "docs\a.txt". Naming an entry twice just sets its flag again.
    auto line = lines.find(name);
    if (line == lines.end()) line = lines.find(stored);
    if (line == lines.end()) {
      choice.unmatched.push_back(name);
    } else {
      choice.chosen[line->second] = true;
    }
  }
  return choice;
}

}  // namespace velmora::package

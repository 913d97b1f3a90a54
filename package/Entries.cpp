#include "package/Entries.h"

#include <algorithm>
#include <unordered_map>

namespace velmora::package {

EntryHeaders ReadEntryHeaders(ByteSource& package) {
  EntryHeaders headers;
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

std::optional<EntryHeader> FindEntry(ByteSource& package, std::size_t index) {
  if (package.Size() == 0) return std::nullopt;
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

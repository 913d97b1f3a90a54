#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "package/ByteSource.h"
#include "package/PackageReader.h"

namespace velmora::package {

// One entry as its header describes it; its data is located, not read.
struct EntryHeader {
  std::size_t index = 0;
  std::string storedName;
  // As stored: -1 for a file that could not be read when packed, 0 for an empty one.
  std::int32_t dataSize = 0;
  // Where its data lies; no source for an entry without data.
  FileSpan data;

  bool HasData() const { return data.source != nullptr; }
};

// Every entry header of a package, read through a small window with the data skipped: a package
// of gigabytes costs a read per entry, not its size.
struct EntryHeaders {
  std::vector<EntryHeader> entries;
  PackageEnd end = PackageEnd::Whole;
  int readError = 0;
};
EntryHeaders ReadEntryHeaders(ByteSource& package);

// Entry `index` (from 0), found by walking the headers before it, from the nearest entry the
// package's store knows the start of; nothing when the package holds fewer entries or ends or
// fails before it.
std::optional<EntryHeader> FindEntry(ByteSource& package, std::size_t index);

// What tells entry `index`'s header apart from other bytes at its place, and from another
// entry's, for KnownEntry::check.
std::uint64_t EntryCheck(std::size_t index, const std::string& storedName, std::int32_t dataSize);

// Every entry's start, in package order, from a walk of the headers; stops where the package
// ends or fails. The entries are numbered from firstIndex: those of a package that follow
// firstIndex others once stored.
void ForEachEntryStart(ByteSource& package, const std::function<void(const KnownEntry&)>& found,
                       std::size_t firstIndex = 0);

// The entries a user named: a name matches the line of the article's name list (listNames, in
// package order) that it equals, '/' taken for the stored names' '\'. unmatched: the names that
// matched no line, in the order given.
struct ChosenEntries {
  std::vector<bool> chosen;
  std::vector<std::string> unmatched;

  bool Holds(std::size_t index) const { return index < chosen.size() && chosen[index]; }
};
ChosenEntries ChooseEntries(const std::vector<std::string>& listNames,
                            const std::vector<std::string>& names);

}  // namespace velmora::package

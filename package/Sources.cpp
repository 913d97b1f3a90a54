/*
 * Turns a list of files and directory trees into parallel lists of stored names and source paths,
 * adds up the size of the package they would make, and renames later duplicates. CollectEntries
 * takes the sources in the order given and leaves equal names alone; PreviewNames then runs
 * RenameDuplicates over its result. RenameDuplicates keeps Positions, an index from text to places
 * in the list, in step with the names, so each rename must update both.
 */
#include "package/Sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "package/FilePackage.h"
#include "package/SpisFiles.h"

namespace velmora::package {
namespace {

// Where each text stands in the list being renamed.
class Positions {
 public:
  explicit Positions(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      positions_[names[i]].insert(i);
    }
  }

  // The first position at or after from, other than skip, holding text; npos when none.
  std::size_t Next(const std::string& text, std::size_t from, std::size_t skip) const {
    const auto found = positions_.find(text);
    if (found == positions_.end()) {
      return npos;
    }
    auto it = found->second.lower_bound(from);
    // A set holds a position once, so a single step gets past skip.
    if (it != found->second.end() && *it == skip) {
      ++it;
    }
    return it == found->second.end() ? npos : *it;
  }

  void Move(const std::string& from, const std::string& to, std::size_t position) {
    // from must be indexed at position: the lookup result is used unchecked.
    const auto found = positions_.find(from);
    found->second.erase(position);
    if (found->second.empty()) {
      positions_.erase(found);
    }
    positions_[to].insert(position);
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::unordered_map<std::string, std::set<std::size_t>> positions_;
};

// Moves the strings over; a tree's lists of 100,000 names are not copied.
void Append(std::vector<std::string>& to, std::vector<std::string>&& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Whether any text occurs twice, without copying one.
bool HasDuplicates(const std::vector<std::string>& names) {
  // The views point into names, which must stay unchanged while the set lives.
  std::unordered_set<std::string_view> seen;
  seen.reserve(names.size());
  for (const std::string& name : names) {
    if (!seen.insert(name).second) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsDirectorySource(std::string_view source) {
  // Judged by the text alone, not the disk: a directory given without its final '/' counts as a
  // file.
  return source.ends_with('/');
}

std::vector<std::string> SortedUniqueSources(std::vector<std::string> sources) {
  std::sort(sources.begin(), sources.end());
  // unique drops only neighbouring equals, hence the sort first.
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  return sources;
}

void RenameDuplicates(std::vector<std::string>& names) {
  // The usual list has no duplicates: then the index of positions is not worth building.
  if (!HasDuplicates(names)) {
    return;
  }
  Positions positions(names);
  // Only the equal pairs of the pairwise loop change anything, so jump from one to the next.
  for (std::size_t n = 0; n < names.size(); ++n) {
    std::size_t m = positions.Next(names[n], 0, n);
    while (m != Positions::npos) {
      // m can lie before n when a new name meets an older one: in "File_2_a", "a", "a" the last
      // becomes "File_2_a", then at n = 2 matches position 0 and turns into "File_2_File_2_a".
      const std::size_t k = std::max(m, n);
      std::string renamed = "File_" + std::to_string(k) + "_" + names[k];
      // The index moves first, while names[k] still holds the old text it is looked up by.
      positions.Move(names[k], renamed, k);
      names[k] = std::move(renamed);
      // If n itself was renamed, the search goes on past m under its new text.
      m = positions.Next(names[n], m + 1, n);
    }
  }
}

PackageMeasure MeasureEntries(const PackageEntries& entries) {
  PackageMeasure measure;
  measure.packageBytes = kPackageHeaderSize;
  for (std::size_t i = 0; i < entries.sourcePaths.size(); ++i) {
    measure.packageBytes += kEntryOverhead + entries.storedNames[i].size();
    struct stat st {};
    // A path that is missing or not a regular file still counts its entry overhead and name, but
    // no bytes.
    if (::stat(entries.sourcePaths[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_size > kMaxPackedFileSize && !measure.tooLarge) {
      measure.tooLarge = entries.sourcePaths[i];
    }
    measure.packageBytes += static_cast<std::uint64_t>(st.st_size);
  }
  return measure;
}

PackageEntries CollectEntries(const std::vector<std::string>& sources, ScanProgress& progress,
                              const LeftOutFiles& leftOut) {
  PackageEntries entries;
  for (const std::string& source : sources) {
    if (IsDirectorySource(source)) {
      SpisFiles files(source);
      // For "/home/docs/" the prefix is "docs/", so "/home/docs/a/b.txt" is stored as
      // "docs\a\b.txt".
      files.SetNamePrefix(SpisFiles::LastDirOf(source));
      files.SetLeftOut(&leftOut);
      // Each tree restarts the progress from zero; single files do not move it.
      files.ScanTree(progress);
      Append(entries.storedNames, files.TakeStoredNames());
      Append(entries.sourcePaths, files.TakeSourcePaths());
      Append(entries.leftOut, files.TakeLeftOut());
    } else if (leftOut.HoldsPath(source)) {
      entries.leftOut.push_back(source);
    } else {
      entries.storedNames.push_back(SpisFiles::FileNameOf(source));
      entries.sourcePaths.push_back(source);
    }
  }
  return entries;
}

std::vector<std::string> PreviewNames(const std::vector<std::string>& sources,
                                      ScanProgress& progress) {
  std::vector<std::string> names = CollectEntries(sources, progress).storedNames;
  // Waits for all sources, since the number in a new name is the position in the whole list.
  RenameDuplicates(names);
  return names;
}

}  // namespace velmora::package

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/LeftOutFiles.h"
#include "package/Progress.h"

namespace velmora::package {

// The parallel lists a package is built from: entry i is storedNames[i] with the bytes of the
// file sourcePaths[i]. leftOut: the paths of files the sources hold that were left out.
struct PackageEntries {
  std::vector<std::string> storedNames;
  std::vector<std::string> sourcePaths;
  std::vector<std::string> leftOut;
};

// The size of the package the entries make, measured now, and the first file of 2 GiB or more,
// which no package can hold.
struct PackageMeasure {
  std::uint64_t packageBytes = 0;
  std::optional<std::string> tooLarge;
};
PackageMeasure MeasureEntries(const PackageEntries& entries);

// A source ending in '/' is a directory tree; any other source is a file.
bool IsDirectorySource(std::string_view source);

// The sources in byte order, each text once (as the attach dialog's sources list keeps them).
std::vector<std::string> SortedUniqueSources(std::vector<std::string> sources);

// Gives every later equal name the form "File_" + position + "_" + name, exactly as the attach
// dialog's quadratic pairwise loop would (a renamed item is compared under its new text), in
// about N log N steps.
void RenameDuplicates(std::vector<std::string>& names);

// Stored names and source paths in package order: each directory source scanned with the prefix
// LastDirOf, each file source under its bare file name.
PackageEntries CollectEntries(const std::vector<std::string>& sources, ScanProgress& progress,
                              const LeftOutFiles& leftOut = {});

// The names the attach dialog shows and keeps as the article's name list: one per file in
// package order, later duplicates renamed.
std::vector<std::string> PreviewNames(const std::vector<std::string>& sources,
                                      ScanProgress& progress);

}  // namespace velmora::package

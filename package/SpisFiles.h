#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/LeftOutFiles.h"
#include "package/Progress.h"
#include "package/UniqueFd.h"

namespace velmora::package {

// The files of one directory tree, breadth-first: their native paths and the backslash-separated
// names under which they are packed.
//
// Links are followed (a link to a file packs the target's bytes), and every directory is scanned
// at most once, told apart by device and inode, so a link back into the tree ends the walk.
class SpisFiles {
 public:
  // rootDir: a native directory path ending in '/'.
  explicit SpisFiles(std::string rootDir);

  void SetNamePrefix(std::string prefix);
  // Files the scan leaves out (not owned; null for none); their paths are kept apart.
  void SetLeftOut(const LeftOutFiles* leftOut) { LeftOut = leftOut; }
  std::vector<std::string> TakeLeftOut() { return std::exchange(LeftOutPaths, {}); }
  const std::vector<std::string>& GetStoredNames() const { return StoredNames; }
  const std::vector<std::string>& GetSourcePaths() const { return SourcePaths; }
  // Hand both lists over without copying them; the scanner is left empty.
  std::vector<std::string> TakeStoredNames() { return std::exchange(StoredNames, {}); }
  std::vector<std::string> TakeSourcePaths() { return std::exchange(SourcePaths, {}); }

  // Fills both lists afresh. The progress maximum is the number of directories known so far,
  // its position the number scanned.
  void ScanTree(ScanProgress& progress);

  // The text after the last '/': the whole path without one, empty for a path ending in '/'.
  static std::string FileNameOf(std::string_view path);
  // The last component of a directory path with its '/'; a path whose only '/' is the last
  // character, or that has none, is returned whole.
  static std::string LastDirOf(std::string_view path);

 private:
  struct DirectoryFiles;
  class NameArena;
  std::size_t ScanDirectory(std::size_t dirIndex, UniqueFd fd, NameArena& names, bool holdsLeftOut);
  void BuildLists(const std::vector<DirectoryFiles>& runs, NameArena& names);

  std::string RootDir;
  std::vector<std::string> StoredNames;
  std::vector<std::string> DirQueue;
  std::vector<std::string> SourcePaths;
  std::string NamePrefix;
  const LeftOutFiles* LeftOut = nullptr;
  std::vector<std::string> LeftOutPaths;
};

// A stored name from a native relative path: every '/' becomes '\'.
std::string ToStoredName(std::string_view nativePath);

}  // namespace velmora::package

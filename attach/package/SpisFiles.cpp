/*
 * Lists the files below RootDir breadth first into two parallel lists: StoredNames[i] is the
 * backslashed name for the file at SourcePaths[i]. ScanTree works through DirQueue, and
 * ScanDirectory appends the subdirectories it meets to that same queue. Full paths are made by
 * plain concatenation, so RootDir must end in '/', as the queued subdirectories do. A directory
 * that cannot be opened is passed over without a report, but still counts in the progress.
 */
#include "attach/package/SpisFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "attach/package/UniqueFd.h"

namespace velmora::attach {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Whether the entry is a directory, following a link; false for anything unknowable.
bool IsDirectory(int dirFd, const dirent& entry) {
  if (entry.d_type == DT_DIR) {
    return true;
  }
  // A link's type says nothing of its target, and some file systems report no type at all, so
  // these two need the stat below. Its zero flags make it follow the link.
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
    return false;
  }
  struct stat st {};
  return ::fstatat(dirFd, entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

int ClampToInt(std::size_t value) {
  return static_cast<int>(std::min<std::size_t>(value, INT32_MAX));
}

}  // namespace

std::string ToStoredName(std::string_view nativePath) {
  std::string name(nativePath);
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

SpisFiles::SpisFiles(std::string rootDir) : RootDir(std::move(rootDir)) {}

void SpisFiles::SetNamePrefix(std::string prefix) {
  NamePrefix = std::move(prefix);
}

void SpisFiles::ScanTree(ScanProgress& progress) {
  StoredNames.clear();
  SourcePaths.clear();
  DirQueue.clear();
  DirQueue.push_back(RootDir);
  progress.SetMaximum(1);
  progress.SetPosition(0);

  // Device and inode identify a directory whatever path led to it. One reached again, such as
  // through a link to its own parent, is not read twice; otherwise a link cycle would keep feeding
  // the queue.
  std::set<std::pair<dev_t, ino_t>> scanned;
  for (std::size_t i = 0; i < DirQueue.size();) {
    // The queue may grow while its item is in use, so scan a copy of the path.
    const std::string dir = DirQueue[i];
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && scanned.emplace(st.st_dev, st.st_ino).second) {
      ScanDirectory(dir, std::move(fd));
    }
    ++i;
    // The maximum grows with the queue, so the bar can fall back: a root with two subdirectories
    // goes from 0 of 1 to 1 of 3.
    progress.SetMaximum(ClampToInt(DirQueue.size()));
    progress.SetPosition(ClampToInt(i));
  }
}

void SpisFiles::ScanDirectory(const std::string& dir, UniqueFd fd) {
  const DirHandle handle(::fdopendir(fd.Get()));
  if (!handle) {
    return;
  }
  // fdopendir takes the descriptor over only when it succeeds. Until then fd owns it; from here
  // closedir closes it, so fd must let go.
  fd.Release();
  const int dirFd = ::dirfd(handle.get());
  const std::size_t rootLength = RootDir.size();
  while (const dirent* entry = ::readdir(handle.get())) {
    if (IsDotOrDotDot(entry->d_name)) {
      continue;
    }
    std::string full = dir + entry->d_name;
    if (IsDirectory(dirFd, *entry)) {
      full += '/';
      DirQueue.push_back(std::move(full));
      continue;
    }
    std::string stored = NamePrefix;
    // With RootDir "/a/proj/" and the prefix "proj/", "/a/proj/sub/b.txt" becomes "proj/sub/b.txt"
    // here and "proj\sub\b.txt" after the replacement.
    stored += std::string_view(full).substr(std::min(rootLength, full.size()));
    std::replace(stored.begin(), stored.end(), '/', '\\');
    StoredNames.push_back(std::move(stored));
    SourcePaths.push_back(std::move(full));
  }
}

std::string SpisFiles::FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeps the trailing separator: "/a/proj/" gives "proj/", "/a/proj" gives "proj" and "//" gives
// "/".
std::string SpisFiles::LastDirOf(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos || slash + 1 == path.size()) {
      return std::string(path.substr(start));
    }
    start = slash + 1;
  }
}

}  // namespace velmora::attach

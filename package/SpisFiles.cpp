#include "package/SpisFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

#include "package/UniqueFd.h"

namespace velmora::package {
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

// Maps in memory about to be written in full with one call: a page fault per fresh page costs
// far more than mapping the pages in bulk. The range is widened to whole pages, which are
// mapped in but left as they are. Only a hint; an older kernel that lacks it leaves the faults
// to happen one by one.
void Prefault([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = start & ~(pageSize - 1);
  const std::uintptr_t end = (start + bytes + pageSize - 1) & ~(pageSize - 1);
  if (begin < end) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
#endif
}

template <typename T>
void Prefault(const std::vector<T>& list) {
  Prefault(list.data(), list.capacity() * sizeof(T));
}

// One allocation holding both parts, so no temporary is made and freed per file.
std::string Joined(std::string_view head, std::string_view tail) {
  std::string joined;
  joined.reserve(head.size() + tail.size());
  joined += head;
  joined += tail;
  return joined;
}

}  // namespace

std::string ToStoredName(std::string_view nativePath) {
  std::string name(nativePath);
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// The files of one scanned directory: their names are the next `count` names of the arena.
struct SpisFiles::DirectoryFiles {
  std::size_t dirIndex;
  std::size_t count;
};

// The scanned file names, NUL-terminated, back to back in fixed blocks: appending never moves or
// copies what is already there. The blocks are small enough for the ordinary heap, so those
// freed while the lists are built are reused by the lists' own strings.
class SpisFiles::NameArena {
 public:
  void Add(std::string_view name) {
    if (Blocks.empty() || kBlockSize - Used < name.size() + 1) {
      Blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
      Prefault(Blocks.back().get(), kBlockSize);
      Used = 0;
    }
    char* const at = Blocks.back().get() + Used;
    std::copy(name.begin(), name.end(), at);
    at[name.size()] = '\0';
    Used += name.size() + 1;
    // An empty name marks the end of a block's names.
    if (Used < kBlockSize) {
      at[name.size() + 1] = '\0';
    }
  }

  // Reads the names back in order, freeing each block once it is read.
  class Reader {
   public:
    explicit Reader(NameArena& arena) : Arena(arena) {}
    std::string_view Next() {
      if (Offset == kBlockSize || Arena.Blocks[Block][Offset] == '\0') {
        Arena.Blocks[Block].reset();
        ++Block;
        Offset = 0;
      }
      const std::string_view name(Arena.Blocks[Block].get() + Offset);
      Offset += name.size() + 1;
      return name;
    }

   private:
    NameArena& Arena;
    std::size_t Block = 0;
    std::size_t Offset = 0;
  };

 private:
  // Far above a name's 255 bytes, below the size from which the heap maps memory of its own.
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> Blocks;
  std::size_t Used = 0;
};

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

  NameArena names;
  std::vector<DirectoryFiles> runs;
  std::set<std::pair<dev_t, ino_t>> scanned;
  for (std::size_t i = 0; i < DirQueue.size();) {
    UniqueFd fd(::open(DirQueue[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && scanned.emplace(st.st_dev, st.st_ino).second) {
      const bool holdsLeftOut =
          LeftOut != nullptr && LeftOut->dev == st.st_dev && LeftOut->ino == st.st_ino;
      const std::size_t files = ScanDirectory(i, std::move(fd), names, holdsLeftOut);
      if (files > 0) {
        runs.push_back({i, files});
      }
    }
    ++i;
    progress.SetMaximum(ClampToInt(DirQueue.size()));
    progress.SetPosition(ClampToInt(i));
  }
  BuildLists(runs, names);
}

// Queues the subdirectories of one directory and adds the names of its files; returns how many
// files there were.
std::size_t SpisFiles::ScanDirectory(std::size_t dirIndex, UniqueFd fd, NameArena& names,
                                     bool holdsLeftOut) {
  const DirHandle handle(::fdopendir(fd.Get()));
  if (!handle) {
    return 0;
  }
  fd.Release();
  const int dirFd = ::dirfd(handle.get());
  std::size_t files = 0;
  while (const dirent* entry = ::readdir(handle.get())) {
    if (IsDotOrDotDot(entry->d_name)) {
      continue;
    }
    if (IsDirectory(dirFd, *entry)) {
      // Built before the queue grows, which may move the directory's own path.
      const std::string& dir = DirQueue[dirIndex];
      const std::string_view name(entry->d_name);
      std::string sub;
      sub.reserve(dir.size() + name.size() + 1);
      sub += dir;
      sub += name;
      sub += '/';
      DirQueue.push_back(std::move(sub));
      continue;
    }
    if (holdsLeftOut && LeftOut->Holds(LeftOut->dev, LeftOut->ino, entry->d_name)) {
      LeftOutPaths.push_back(Joined(DirQueue[dirIndex], entry->d_name));
      continue;
    }
    names.Add(entry->d_name);
    ++files;
  }
  return files;
}

// The lists are built only once the walk knows how many files there are: growing them entry by
// entry would touch about twice their final size in fresh pages, and each page fault is dear.
void SpisFiles::BuildLists(const std::vector<DirectoryFiles>& runs, NameArena& names) {
  std::size_t total = 0;
  for (const DirectoryFiles& run : runs) {
    total += run.count;
  }
  StoredNames.reserve(total);
  SourcePaths.reserve(total);
  Prefault(StoredNames);
  Prefault(SourcePaths);
  const std::size_t rootLength = RootDir.size();
  NameArena::Reader reader(names);
  for (const DirectoryFiles& run : runs) {
    const std::string& dir = DirQueue[run.dirIndex];
    std::string storedDir = NamePrefix;
    storedDir += std::string_view(dir).substr(std::min(rootLength, dir.size()));
    std::replace(storedDir.begin(), storedDir.end(), '/', '\\');
    for (std::size_t f = 0; f < run.count; ++f) {
      const std::string_view name = reader.Next();
      SourcePaths.push_back(Joined(dir, name));
      StoredNames.push_back(Joined(storedDir, name));
    }
  }
}

std::string SpisFiles::FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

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

}  // namespace velmora::package

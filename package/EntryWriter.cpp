#include "package/EntryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "package/FileIo.h"

namespace velmora::package {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Non-blocking so that a named pipe of that name cannot stall the save.
constexpr int kFileFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::vector<std::string_view> SplitName(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The directory components that lead to the entry's file. As the stored name is walked up to
// its last separator, a component right before a closing separator is not one of them; empty
// and "." components name the directory already reached.
std::vector<std::string_view> DirectoryParts(const std::vector<std::string_view>& parts) {
  std::size_t end = parts.size() - 1;
  if (parts.back().empty() && end > 0) {
    --end;
  }
  std::vector<std::string_view> directories;
  for (std::size_t i = 0; i < end; ++i) {
    if (!parts[i].empty() && parts[i] != ".") {
      directories.push_back(parts[i]);
    }
  }
  return directories;
}

std::string FolderPathForOpen(const std::string& articleFolder) {
  std::string path = articleFolder;
  // A closing '/' would make the kernel follow a link that O_NOFOLLOW is meant to refuse.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// Copies the span into out, by the kernel where it can; failures are silent.
void CopySpan(const FileSpan& span, int out) {
  auto offset = static_cast<off_t>(span.offset);
  std::size_t done = 0;
  while (done < span.size) {
    const ssize_t got = ::copy_file_range(span.fd, &offset, out, nullptr, span.size - done, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && done == 0) {
      break;
    }
    if (got <= 0) {
      return;
    }
    done += static_cast<std::size_t>(got);
  }
  if (done == span.size) {
    return;
  }
  std::string buffer(std::min<std::size_t>(span.size, 4 * 1024 * 1024), '\0');
  while (done < span.size) {
    const ssize_t got = ::pread(span.fd, buffer.data(), std::min(buffer.size(), span.size - done),
                                static_cast<off_t>(span.offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0 ||
        !WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return;
    }
    done += static_cast<std::size_t>(got);
  }
}

// Opens the regular file name in dirFd for writing, emptied; invalid when it cannot be.
UniqueFd OpenForReplace(int dirFd, const std::string& name) {
  UniqueFd fd(::openat(dirFd, name.c_str(), kFileFlags, 0666));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return UniqueFd();
  }
  if (st.st_nlink > 1) {
    // Another name of this file may lie outside the folder: put a new file in its place.
    fd.Reset();
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
      return UniqueFd();
    }
    return UniqueFd(::openat(dirFd, name.c_str(), kFileFlags | O_EXCL, 0666));
  }
  if (st.st_size > 0 && ::ftruncate(fd.Get(), 0) != 0) {
    return UniqueFd();
  }
  return fd;
}

}  // namespace

bool HasParentComponent(std::string_view storedName) {
  for (const std::string_view part : SplitName(storedName)) {
    if (part == "..") {
      return true;
    }
  }
  return false;
}

EntryWriter::EntryWriter(const std::string& articleFolder)
    : folder_(::open(FolderPathForOpen(articleFolder).c_str(), kDirectoryFlags)) {}

void EntryWriter::EntryStep(const std::string& storedName, const std::string_view* data) {
  if (HasParentComponent(storedName)) {
    return;
  }
  MakeEntryDirectories(storedName);
  if (data != nullptr) {
    WriteEntryFile(storedName, *data);
  }
}

void EntryWriter::MakeEntryDirectories(const std::string& storedName) {
  if (!HasParentComponent(storedName)) {
    EnterDirectories(DirectoryParts(SplitName(storedName)), true);
  }
}

void EntryWriter::WriteEntryFile(const std::string& storedName, std::string_view data) {
  const UniqueFd fd = OpenEntryFile(storedName);
  if (fd.Valid()) {
    WriteAll(fd.Get(), data);
  }
}

void EntryWriter::CopyEntryStep(const std::string& storedName, const FileSpan* data) {
  if (HasParentComponent(storedName)) {
    return;
  }
  MakeEntryDirectories(storedName);
  if (data != nullptr) {
    CopyEntryFile(storedName, *data);
  }
}

void EntryWriter::CopyEntryFile(const std::string& storedName, const FileSpan& data) {
  const UniqueFd fd = OpenEntryFile(storedName);
  if (fd.Valid()) {
    CopySpan(data, fd.Get());
  }
}

UniqueFd EntryWriter::OpenEntryFile(const std::string& storedName) {
  const std::vector<std::string_view> parts = SplitName(storedName);
  const std::string name(parts.back());
  if (HasParentComponent(storedName) || name.empty() || name == ".") {
    return UniqueFd();
  }
  const int dirFd = EnterDirectories(DirectoryParts(parts), false);
  return dirFd < 0 ? UniqueFd() : OpenForReplace(dirFd, name);
}

int EntryWriter::EnterDirectories(const std::vector<std::string_view>& directories, bool create) {
  if (!folder_.Valid()) {
    return -1;
  }
  if (directories.empty()) {
    return folder_.Get();
  }
  std::string path;
  for (const std::string_view part : directories) {
    path.append(part).push_back('/');
  }
  if (cachedFd_.Valid() && path == cachedPath_) {
    return cachedFd_.Get();
  }
  cachedFd_.Reset();
  cachedPath_.clear();

  UniqueFd current;
  for (const std::string_view part : directories) {
    const std::string name(part);
    const int parent = current.Valid() ? current.Get() : folder_.Get();
    if (create) {
      ::mkdirat(parent, name.c_str(), 0777);
    }
    UniqueFd next(::openat(parent, name.c_str(), kDirectoryFlags));
    if (!next.Valid()) {
      return -1;
    }
    current = std::move(next);
  }
  cachedPath_ = std::move(path);
  cachedFd_ = std::move(current);
  return cachedFd_.Get();
}

void EntryStep(const std::string& articleFolder, const std::string& storedName,
               const std::string_view* data) {
  EntryWriter(articleFolder).EntryStep(storedName, data);
}

void MakeEntryDirectories(const std::string& articleFolder, const std::string& storedName) {
  EntryWriter(articleFolder).MakeEntryDirectories(storedName);
}

void WriteEntryFile(const std::string& articleFolder, const std::string& storedName,
                    std::string_view data) {
  EntryWriter(articleFolder).WriteEntryFile(storedName, data);
}

}  // namespace velmora::package

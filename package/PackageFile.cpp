#include "package/PackageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "package/EntryWriter.h"
#include "package/FileIo.h"
#include "package/FilePackage.h"
#include "package/UniqueFd.h"

namespace velmora::package {
namespace {

// Files up to this size are read into the output buffer; larger ones are copied by the kernel.
constexpr std::size_t kGatherLimit = 256 * 1024;
constexpr std::size_t kFlushSize = 1024 * 1024;
// A large file is copied in pieces of this size, so that progress moves and Cancel is heard.
constexpr std::size_t kCopyPiece = 8 * 1024 * 1024;

class PackageOutput {
 public:
  // A flush, a gathered file and a name fit, so the buffer is normally allocated once.
  PackageOutput(int fd, off_t start, PackProgress* progress)
      : fd_(fd), offset_(start), progress_(progress) {
    pending_.reserve(kFlushSize + kGatherLimit + 64 * 1024);
  }

  std::string& Pending() { return pending_; }
  off_t Offset() const { return offset_ + static_cast<off_t>(pending_.size()); }

  void FlushIfFull() {
    if (pending_.size() >= kFlushSize) {
      Flush();
    }
  }

  void Flush() {
    WriteRaw(pending_.data(), pending_.size());
    pending_.clear();
  }

  // Appends the data of an earlier entry after its DataSize, already pending.
  void CopyKept(const EntryHeader& entry) {
    Flush();
    if (const auto failed = CopyEntryData(entry.data, fd_, progress_)) {
      throw PackageError(EntryReportLine(entry.storedName, *failed).value_or(entry.storedName));
    }
    offset_ += static_cast<off_t>(entry.data.size);
  }

  // Appends the data of source (size bytes announced) after a DataSize written at sizeAt, and
  // corrects that DataSize to the count copied, or to -1 with the data removed on a read error.
  void CopyFrom(int source, std::size_t size, off_t sizeAt) {
    Flush();
    const off_t dataAt = offset_;
    const std::int64_t copied = Copy(source, size);
    if (copied < 0) {
      if (::ftruncate(fd_, dataAt) != 0 || ::lseek(fd_, dataAt, SEEK_SET) != dataAt) {
        Fail();
      }
      offset_ = dataAt;
      Patch(sizeAt, kUnreadableDataSize);
      return;
    }
    offset_ = dataAt + copied;
    if (static_cast<std::size_t>(copied) != size) {
      Patch(sizeAt, static_cast<std::int32_t>(copied));
    }
  }

 private:
  [[noreturn]] static void Fail() { throw PackageWriteError(errno); }

  void Patch(off_t at, std::int32_t value) {
    std::string bytes;
    WriteInt32(bytes, value);
    if (::pwrite(fd_, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
      Fail();
    }
  }

  // Bytes copied (fewer when the file ended early), -1 when reading failed; a failed write
  // throws.
  std::int64_t Copy(int source, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      work::ThrowIfCancelled(progress_);
      const ssize_t got =
          ::copy_file_range(source, nullptr, fd_, nullptr, std::min(kCopyPiece, size - done), 0);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // The kernel's error may be the source's or the package's, and not every pair of files
      // can be copied by it: the rest goes through a buffer, which tells the two apart.
      if (got < 0) {
        return CopyThroughBuffer(source, size, done);
      }
      if (got == 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
      Moved(static_cast<std::size_t>(got));
    }
    return static_cast<std::int64_t>(done);
  }

  void Moved(std::size_t bytes) {
    if (progress_ != nullptr) progress_->AddBytes(bytes);
  }

  std::int64_t CopyThroughBuffer(int source, std::size_t size, std::size_t done) {
    std::string buffer(std::min(kFlushSize, size - done), '\0');
    while (done < size) {
      work::ThrowIfCancelled(progress_);
      const std::int64_t got =
          ReadUpTo(source, buffer.data(), std::min(buffer.size(), size - done));
      if (got < 0) {
        return -1;
      }
      if (got == 0) {
        break;
      }
      WriteRaw(buffer.data(), static_cast<std::size_t>(got));
      done += static_cast<std::size_t>(got);
      Moved(static_cast<std::size_t>(got));
    }
    return static_cast<std::int64_t>(done);
  }

  void WriteRaw(const char* data, std::size_t size) {
    if (!WriteAll(fd_, std::string_view(data, size))) {
      Fail();
    }
    offset_ += static_cast<off_t>(size);
  }

  int fd_;
  off_t offset_;
  PackProgress* progress_;
  std::string pending_;
};

std::int64_t GatherInto(std::string& pending, int source, std::size_t size) {
  const std::size_t at = pending.size();
  pending.resize(at + size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(source, pending.data() + at + done, size - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      pending.resize(at);
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  pending.resize(at + done);
  return static_cast<std::int64_t>(done);
}

void PutInt32At(std::string& buffer, std::size_t at, std::int32_t value) {
  std::string bytes;
  WriteInt32(bytes, value);
  buffer.replace(at, 4, bytes);
}

// Looks sources up from their directory, kept open while consecutive sources share it, so
// that each file of a tree costs the lookup of one name instead of a walk of its whole path.
class SourceDirectories {
 public:
  struct Location {
    int dirFd;
    const char* name;
  };

  // The name in path is valid while path is. AT_FDCWD and the whole path when path names no
  // directory or the directory cannot be opened (the lookup then fails as it would anyway).
  Location Locate(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
      return {AT_FDCWD, path.c_str()};
    }
    const std::string_view parent(path.data(), slash + 1);
    if (parent != parent_) {
      parent_.assign(parent);
      dir_.Reset(::open(parent_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!dir_.Valid()) {
      return {AT_FDCWD, path.c_str()};
    }
    return {dir_.Get(), path.c_str() + slash + 1};
  }

 private:
  std::string parent_;
  UniqueFd dir_;
};

// The sizes of the sources as measured before packing, kUnreadableDataSize for anything that is
// no regular file. Throws for a file of 2 GiB or more.
std::vector<std::int64_t> MeasureSources(const std::vector<std::string>& sourcePaths) {
  std::vector<std::int64_t> sizes;
  sizes.reserve(sourcePaths.size());
  SourceDirectories directories;
  for (const std::string& path : sourcePaths) {
    const SourceDirectories::Location at = directories.Locate(path);
    struct stat st {};
    if (::fstatat(at.dirFd, at.name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
      sizes.push_back(kUnreadableDataSize);
      continue;
    }
    if (st.st_size > kMaxPackedFileSize) {
      throw FileTooLarge(path);
    }
    sizes.push_back(st.st_size);
  }
  return sizes;
}

std::uint64_t MeasuredBytes(const std::vector<std::int64_t>& sizes) {
  std::uint64_t total = 0;
  for (const std::int64_t size : sizes) total += size > 0 ? static_cast<std::uint64_t>(size) : 0;
  return total;
}

// Packs the file measured at measuredSize bytes. A file that has shrunk since gives the count
// read; one that has grown is packed up to the measured size, so the 2 GiB refusal still holds.
void WriteContents(PackageOutput& out, SourceDirectories& directories, const std::string& path,
                   std::int64_t measuredSize, PackProgress* progress) {
  std::string& pending = out.Pending();
  if (measuredSize < 0) {
    WriteInt32(pending, kUnreadableDataSize);
    return;
  }
  const SourceDirectories::Location at = directories.Locate(path);
  // Non-blocking, should the path have become a named pipe since it was measured.
  const UniqueFd source(::openat(at.dirFd, at.name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!source.Valid()) {
    WriteInt32(pending, kUnreadableDataSize);
    return;
  }
  const auto size = static_cast<std::size_t>(measuredSize);
  const off_t sizeAt = out.Offset();
  const std::size_t sizeIndex = pending.size();
  WriteInt32(pending, static_cast<std::int32_t>(size));
  if (size > kGatherLimit) {
    out.CopyFrom(source.Get(), size, sizeAt);
    return;
  }
  const std::int64_t got = GatherInto(pending, source.Get(), size);
  if (got > 0 && progress != nullptr) progress->AddBytes(static_cast<std::uint64_t>(got));
  PutInt32At(pending, sizeIndex, got < 0 ? kUnreadableDataSize : static_cast<std::int32_t>(got));
}

void CheckCounts(std::size_t names, std::size_t paths) {
  if (names != paths) {
    throw PackageError(QCoreApplication::translate(
                           "FilePackage", "Списки имён и путей пакета различаются по длине")
                           .toStdString());
  }
  if (paths > static_cast<std::size_t>(INT32_MAX)) {
    throw PackageError(
        QCoreApplication::translate("FilePackage", "Слишком много файлов для одного пакета")
            .toStdString());
  }
}

void WriteHeader(PackageOutput& out, int count, std::uint64_t bytes, PackProgress* progress) {
  if (progress != nullptr) {
    progress->SetMaximum(count);
    progress->SetPosition(0);
    progress->SetByteTotal(bytes);
  }
  WriteCountedString(out.Pending(), kPackageMethod);
  WriteCountedString(out.Pending(), kPackageMethodVersion);
  WriteInt32(out.Pending(), count);
}

PackageOutput OutputAtOffset(int fd, PackProgress* progress) {
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  return PackageOutput(fd, start < 0 ? 0 : start, progress);
}

std::uint64_t KeptBytes(const std::vector<RevisedEntry>& entries) {
  std::uint64_t bytes = 0;
  for (const RevisedEntry& entry : entries) {
    if (entry.kept != nullptr && entry.kept->HasData()) bytes += entry.kept->data.size;
  }
  return bytes;
}

std::vector<std::string> SourcePathsOf(const std::vector<RevisedEntry>& entries) {
  std::vector<std::string> paths;
  for (const RevisedEntry& entry : entries) {
    if (entry.kept == nullptr) paths.push_back(entry.sourcePath);
  }
  return paths;
}

void WriteRevisedEntries(PackageOutput& out, const std::vector<RevisedEntry>& entries,
                         const std::vector<std::int64_t>& sizes, PackProgress* progress) {
  SourceDirectories read;
  std::size_t source = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    work::ThrowIfCancelled(progress);
    const RevisedEntry& entry = entries[i];
    if (const EntryHeader* kept = entry.kept) {
      WriteCountedString(out.Pending(), kept->storedName);
      WriteInt32(out.Pending(), kept->dataSize);
      if (kept->HasData()) out.CopyKept(*kept);
    } else {
      if (progress != nullptr) progress->SetCurrent(entry.sourcePath);
      WriteCountedString(out.Pending(), entry.storedName);
      WriteContents(out, read, entry.sourcePath, sizes[source++], progress);
    }
    out.FlushIfFull();
    if (progress != nullptr) progress->SetPosition(static_cast<int>(i + 1));
  }
  out.Flush();
}

}  // namespace

void WriteRevisedPackage(int fd, const std::vector<RevisedEntry>& entries, PackProgress* progress) {
  CheckCounts(entries.size(), entries.size());
  const std::vector<std::int64_t> sizes = MeasureSources(SourcePathsOf(entries));
  PackageOutput out = OutputAtOffset(fd, progress);
  WriteHeader(out, static_cast<int>(entries.size()), KeptBytes(entries) + MeasuredBytes(sizes),
              progress);
  WriteRevisedEntries(out, entries, sizes, progress);
}

void WriteAddedEntries(int fd, const std::vector<RevisedEntry>& entries, std::size_t first,
                       PackProgress* progress) {
  CheckCounts(entries.size(), entries.size());
  const std::vector<RevisedEntry> added(
      entries.begin() + static_cast<std::ptrdiff_t>(std::min(first, entries.size())),
      entries.end());
  const std::vector<std::int64_t> sizes = MeasureSources(SourcePathsOf(added));
  PackageOutput out = OutputAtOffset(fd, progress);
  if (progress != nullptr) {
    progress->SetMaximum(static_cast<int>(added.size()));
    progress->SetPosition(0);
    progress->SetByteTotal(KeptBytes(added) + MeasuredBytes(sizes));
  }
  WriteRevisedEntries(out, added, sizes, progress);
}

void WriteFilePackage(int fd, const std::vector<std::string>& storedNames,
                      const std::vector<std::string>& sourcePaths, PackProgress* progress) {
  CheckCounts(storedNames.size(), sourcePaths.size());
  const std::vector<std::int64_t> sizes = MeasureSources(sourcePaths);
  PackageOutput out = OutputAtOffset(fd, progress);
  const int count = static_cast<int>(sourcePaths.size());
  WriteHeader(out, count, MeasuredBytes(sizes), progress);
  SourceDirectories read;
  for (int i = 0; i < count; ++i) {
    work::ThrowIfCancelled(progress);
    if (progress != nullptr) progress->SetCurrent(sourcePaths[i]);
    WriteCountedString(out.Pending(), storedNames[i]);
    WriteContents(out, read, sourcePaths[i], sizes[i], progress);
    out.FlushIfFull();
    if (progress != nullptr) {
      progress->SetPosition(i + 1);
    }
  }
  out.Flush();
}

}  // namespace velmora::package

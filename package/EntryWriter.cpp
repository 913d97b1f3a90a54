#include "package/EntryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>

#include "package/FileIo.h"
#include "platform/text/Message.h"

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

// A last component that names the directory reached, not a file in it.
bool NamesADirectory(std::string_view name) {
  return name.empty() || name == ".";
}

// Why the name may not reach the system at all. The system reads a name up to its first zero
// byte, so a name holding one is refused first: every later check then sees exactly the bytes
// that the system calls get.
std::optional<SkipReason> NameRefusal(std::string_view storedName) {
  if (storedName.find('\0') != std::string_view::npos) {
    return SkipReason::ZeroByte;
  }
  const std::vector<std::string_view> parts = SplitName(storedName);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    return SkipReason::ParentComponent;
  }
  return std::nullopt;
}

// The directories of a split name as a path below the folder, each closed by '/'.
std::string JoinedDirectories(const std::vector<std::string_view>& parts) {
  std::string path;
  for (const std::string_view part : DirectoryParts(parts)) path.append(part).push_back('/');
  return path;
}

EntryOutcome Skipped(SkipReason reason) {
  return {EntryResult::Skipped, reason, 0};
}

EntryOutcome Failure(int error) {
  return {EntryResult::Failed, SkipReason::None, error};
}

EntryOutcome DirectoryFailure(int error) {
  switch (error) {
    case ELOOP:
    case ENOTDIR:
      return Skipped(SkipReason::NotADirectory);
    case ENAMETOOLONG:
      return Skipped(SkipReason::NameTooLong);
    default:
      return Failure(error);
  }
}

EntryOutcome FileOpenFailure(int error) {
  switch (error) {
    case ELOOP:   // a link
    case EISDIR:  // a directory
    case ENXIO:   // a named pipe that nobody reads
      return Skipped(SkipReason::NotAFile);
    case ENAMETOOLONG:
      return Skipped(SkipReason::NameTooLong);
    default:
      return Failure(error);
  }
}

const char* SkipSource(SkipReason reason) {
  switch (reason) {
    case SkipReason::ParentComponent:
      return QT_TRANSLATE_NOOP("EntryWriter", "в имени есть «..»");
    case SkipReason::ZeroByte:
      return QT_TRANSLATE_NOOP("EntryWriter", "в имени есть нулевой байт");
    case SkipReason::NotADirectory:
      return QT_TRANSLATE_NOOP("EntryWriter", "на месте каталога ссылка или файл");
    case SkipReason::NotAFile:
      return QT_TRANSLATE_NOOP("EntryWriter", "на месте файла ссылка, каталог или особый файл");
    case SkipReason::NameTooLong:
      return QT_TRANSLATE_NOOP("EntryWriter", "имя слишком длинное");
    case SkipReason::NoFileName:
      return QT_TRANSLATE_NOOP("EntryWriter", "имя не называет файл");
    case SkipReason::None:
      break;
  }
  return "";
}

std::string SkipText(SkipReason reason) {
  return QCoreApplication::translate("EntryWriter", SkipSource(reason)).toStdString();
}

std::string FolderPathForOpen(const std::string& articleFolder) {
  std::string path = articleFolder;
  // A closing '/' would make the kernel follow a link that O_NOFOLLOW is meant to refuse.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// Data is copied in pieces of this size, so that progress moves and Cancel is heard.
constexpr std::size_t kCopyPiece = 4 * 1024 * 1024;

void Moved(work::Progress* progress, std::size_t bytes) {
  if (progress != nullptr) progress->AddBytes(bytes);
}

// Copies the span into out: by the kernel while it can, then through a buffer, which tells a
// failed read of the package from a failed write. Nothing when all of it was copied.
std::optional<EntryOutcome> CopySpan(const FileSpan& span, int out, work::Progress* progress) {
  std::size_t done = 0;
  if (const int fd = span.source->Fd(); fd >= 0) {
    auto offset = static_cast<off_t>(span.offset);
    while (done < span.size) {
      work::ThrowIfCancelled(progress);
      const ssize_t got =
          ::copy_file_range(fd, &offset, out, nullptr, std::min(kCopyPiece, span.size - done), 0);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
      Moved(progress, static_cast<std::size_t>(got));
    }
  }
  if (done == span.size) {
    return std::nullopt;
  }
  std::string buffer(std::min(span.size - done, kCopyPiece), '\0');
  while (done < span.size) {
    work::ThrowIfCancelled(progress);
    const std::int64_t got = span.source->ReadAt(span.offset + done, buffer.data(),
                                                 std::min(buffer.size(), span.size - done));
    if (got <= 0) {
      // A package that ends before the entry's data has shrunk since it was measured.
      return EntryOutcome{EntryResult::ReadFailed, SkipReason::None, got < 0 ? errno : EIO};
    }
    if (!WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return Failure(errno);
    }
    done += static_cast<std::size_t>(got);
    Moved(progress, static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

// Opens the regular file name in dirFd for writing, emptied; or says why it cannot be.
std::pair<UniqueFd, EntryOutcome> OpenForReplace(int dirFd, const std::string& name) {
  UniqueFd fd(::openat(dirFd, name.c_str(), kFileFlags, 0666));
  if (!fd.Valid()) {
    return {UniqueFd(), FileOpenFailure(errno)};
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    return {UniqueFd(), Failure(errno)};
  }
  if (!S_ISREG(st.st_mode)) {
    return {UniqueFd(), Skipped(SkipReason::NotAFile)};
  }
  if (st.st_nlink > 1) {
    // Another name of this file may lie outside the folder: put a new file in its place.
    fd.Reset();
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
      return {UniqueFd(), Failure(errno)};
    }
    fd.Reset(::openat(dirFd, name.c_str(), kFileFlags | O_EXCL, 0666));
    if (!fd.Valid()) {
      return {UniqueFd(), FileOpenFailure(errno)};
    }
  } else if (st.st_size > 0 && ::ftruncate(fd.Get(), 0) != 0) {
    return {UniqueFd(), Failure(errno)};
  }
  return {std::move(fd), EntryOutcome{}};
}

// Closes the entry's file, where a late write error shows too, and removes the file unless it
// holds all of its data.
EntryOutcome FinishFile(UniqueFd fd, int dirFd, const std::string& name,
                        std::optional<EntryOutcome> failure) {
  if (::close(fd.Release()) != 0 && errno != EINTR && !failure) {
    failure = Failure(errno);
  }
  if (!failure) {
    return {EntryResult::Written};
  }
  ::unlinkat(dirFd, name.c_str(), 0);
  return *failure;
}

}  // namespace

std::optional<EntryOutcome> CopyEntryData(const FileSpan& data, int out, work::Progress* progress) {
  return CopySpan(data, out, progress);
}

bool EntryOutcome::StopsWriting() const {
  return result == EntryResult::Failed && IsTargetFailure(error);
}

std::optional<std::string> EntryReportLine(const std::string& storedName,
                                           const EntryOutcome& outcome) {
  switch (outcome.result) {
    case EntryResult::Written:
    case EntryResult::NoData:
      break;
    case EntryResult::Skipped:
      return text::Message(QCoreApplication::translate("EntryWriter", "Файл [%1] пропущен: %2"),
                           {storedName, SkipText(outcome.reason)});
    case EntryResult::Failed:
      return text::Message(QCoreApplication::translate("EntryWriter", "Файл [%1] не записан: %2"),
                           {storedName, ErrorText(outcome.error)});
    case EntryResult::ReadFailed:
      return text::Message(
          QCoreApplication::translate("EntryWriter", "Файл [%1] не записан, пакет не прочитан: %2"),
          {storedName, ErrorText(outcome.error)});
  }
  return std::nullopt;
}

EntryWriter::EntryWriter(const std::string& articleFolder) {
  const std::string path = FolderPathForOpen(articleFolder);
  if (path.find('\0') != std::string::npos) {
    folderError_ = EINVAL;
    return;
  }
  folder_.Reset(::open(path.c_str(), kDirectoryFlags));
  if (!folder_.Valid()) {
    folderError_ = errno;
  }
}

EntryOutcome EntryWriter::EntryStep(const std::string& storedName, const std::string_view* data) {
  const EntryOutcome made = MakeEntryDirectories(storedName);
  if (!made.Done() || data == nullptr) {
    return made;
  }
  return WriteEntryFile(storedName, *data);
}

EntryOutcome EntryWriter::MakeEntryDirectories(const std::string& storedName) {
  if (const auto refusal = NameRefusal(storedName)) {
    return Skipped(*refusal);
  }
  return EnterDirectories(DirectoryParts(SplitName(storedName)), true).outcome;
}

EntryOutcome EntryWriter::WriteEntryFile(const std::string& storedName, std::string_view data) {
  OpenedFile file = OpenEntryFile(storedName);
  if (!file.fd.Valid()) {
    return file.outcome;
  }
  const bool written = WriteAll(file.fd.Get(), data);
  return FinishFile(std::move(file.fd), file.dirFd, file.name,
                    written ? std::nullopt : std::optional(Failure(errno)));
}

EntryOutcome EntryWriter::CopyEntryStep(const std::string& storedName, const FileSpan* data) {
  const EntryOutcome made = MakeEntryDirectories(storedName);
  if (!made.Done() || data == nullptr) {
    return made;
  }
  return CopyEntryFile(storedName, *data);
}

EntryOutcome EntryWriter::CopyEntryFile(const std::string& storedName, const FileSpan& data) {
  OpenedFile file = OpenEntryFile(storedName);
  if (!file.fd.Valid()) {
    return file.outcome;
  }
  std::optional<EntryOutcome> failure;
  try {
    failure = CopySpan(data, file.fd.Get(), progress_);
  } catch (const work::WorkCancelled&) {
    FinishFile(std::move(file.fd), file.dirFd, file.name, Failure(ECANCELED));
    throw;
  }
  return FinishFile(std::move(file.fd), file.dirFd, file.name, std::move(failure));
}

EntryWriter::OpenedFile EntryWriter::OpenEntryFile(const std::string& storedName) {
  OpenedFile file;
  if (const auto refusal = NameRefusal(storedName)) {
    file.outcome = Skipped(*refusal);
    return file;
  }
  const std::vector<std::string_view> parts = SplitName(storedName);
  file.name = std::string(parts.back());
  if (NamesADirectory(file.name)) {
    file.outcome = Skipped(SkipReason::NoFileName);
    return file;
  }
  const Reached directory = EnterDirectories(DirectoryParts(parts), false);
  if (directory.fd < 0) {
    file.outcome = directory.outcome;
    return file;
  }
  file.dirFd = directory.fd;
  if (keepUndo_ && !NoteFile(file.dirFd, JoinedDirectories(parts), file.name)) {
    file.outcome = Failure(errno);
    return file;
  }
  std::tie(file.fd, file.outcome) = OpenForReplace(file.dirFd, file.name);
  return file;
}

bool EntryWriter::NoteFile(int dirFd, const std::string& directory, const std::string& name) {
  WrittenFile noted{directory, name, {}};
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    noted.kept =
        ".velmora-kept-" + std::to_string(::getpid()) + "-" + std::to_string(written_.size());
    if (::renameat(dirFd, name.c_str(), dirFd, noted.kept.c_str()) != 0) return false;
  }
  written_.push_back(std::move(noted));
  return true;
}

void EntryWriter::Undo() {
  for (auto file = written_.rbegin(); file != written_.rend(); ++file) {
    std::vector<std::string_view> parts = SplitName(file->directory);
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    const Reached directory = EnterDirectories(parts, false);
    if (directory.fd < 0) continue;
    ::unlinkat(directory.fd, file->name.c_str(), 0);
    if (!file->kept.empty()) {
      ::renameat(directory.fd, file->kept.c_str(), directory.fd, file->name.c_str());
    }
  }
  written_.clear();
  cachedFd_.Reset();
  cachedPath_.clear();
  for (auto made = madeDirectories_.rbegin(); made != madeDirectories_.rend(); ++made) {
    ::unlinkat(folder_.Get(), made->c_str(), AT_REMOVEDIR);
  }
  madeDirectories_.clear();
}

void EntryWriter::Commit() {
  for (const WrittenFile& file : written_) {
    if (file.kept.empty()) continue;
    std::vector<std::string_view> parts = SplitName(file.directory);
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    const Reached directory = EnterDirectories(parts, false);
    if (directory.fd >= 0) ::unlinkat(directory.fd, file.kept.c_str(), 0);
  }
  written_.clear();
  madeDirectories_.clear();
}

EntryWriter::Reached EntryWriter::EnterDirectories(const std::vector<std::string_view>& directories,
                                                   bool create) {
  if (!folder_.Valid()) {
    return {-1, Failure(folderError_)};
  }
  const EntryOutcome reached{EntryResult::NoData};
  if (directories.empty()) {
    return {folder_.Get(), reached};
  }
  std::string path;
  for (const std::string_view part : directories) {
    path.append(part).push_back('/');
  }
  if (cachedFd_.Valid() && path == cachedPath_) {
    return {cachedFd_.Get(), reached};
  }
  cachedFd_.Reset();
  cachedPath_.clear();

  UniqueFd current;
  std::string walked;
  for (const std::string_view part : directories) {
    const std::string name(part);
    walked.append(part);
    const int parent = current.Valid() ? current.Get() : folder_.Get();
    const bool made = create && ::mkdirat(parent, name.c_str(), 0777) == 0;
    const int madeError = create && !made ? errno : 0;
    UniqueFd next(::openat(parent, name.c_str(), kDirectoryFlags));
    if (!next.Valid()) {
      // A directory that could not be made is missing: its own failure is the cause.
      return {-1, DirectoryFailure(errno == ENOENT && madeError != 0 ? madeError : errno)};
    }
    if (made && keepUndo_) madeDirectories_.push_back(walked);
    walked.push_back('/');
    current = std::move(next);
  }
  cachedPath_ = std::move(path);
  cachedFd_ = std::move(current);
  return {cachedFd_.Get(), reached};
}

EntryOutcome EntryStep(const std::string& articleFolder, const std::string& storedName,
                       const std::string_view* data) {
  return EntryWriter(articleFolder).EntryStep(storedName, data);
}

EntryOutcome MakeEntryDirectories(const std::string& articleFolder, const std::string& storedName) {
  return EntryWriter(articleFolder).MakeEntryDirectories(storedName);
}

EntryOutcome WriteEntryFile(const std::string& articleFolder, const std::string& storedName,
                            std::string_view data) {
  return EntryWriter(articleFolder).WriteEntryFile(storedName, data);
}

}  // namespace velmora::package

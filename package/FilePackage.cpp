/*
 * Builds a package in memory as one string: two counted strings and the entry count, then for each
 * file its name, data size and bytes. BuildFilePackage measures every source first, then appends
 * through the Write functions, which also work alone on any buffer. A source that cannot be read
 * keeps its entry, marked by its size field, while one too large ends the packing with an
 * exception.
 */
#include "package/FilePackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>

#include "package/FileIo.h"
#include "package/UniqueFd.h"
#include "platform/text/Message.h"

namespace velmora::package {
namespace {

// The four bytes must already exist in buffer. 300 is 0x12C and is stored as 2C 01 00 00; the
// unsigned copy makes -1 four FF bytes.
void PutInt32At(std::string& buffer, std::size_t offset, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    buffer[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFFu);
  }
}

// Size of the regular file at path as far as it can be told now; 0 for anything else.
std::int64_t MeasureSource(const std::string& path) {
  struct stat st {};
  // stat follows links, as the open in WriteFileContents does, so a link is measured by its
  // target.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return 0;
  }
  if (st.st_size > kMaxPackedFileSize) {
    throw FileTooLarge(path);
  }
  return st.st_size;
}

}  // namespace

// A handler for PackageError catches this too, so one that needs Error() has to come first.
PackageWriteError::PackageWriteError(int error)
    : PackageError(text::Message(QCoreApplication::translate("FilePackage", "Пакет не записан: %1"),
                                 {ErrorText(error)})),
      error_(error) {}

PackageError FileTooLarge(const std::string& path) {
  return PackageError(
      text::Message(QCoreApplication::translate(
                        "FilePackage", "Файл не помещается в пакет (2 ГиБ или больше): %1"),
                    {path}));
}

void WriteInt32(std::string& buffer, std::int32_t value) {
  const std::size_t at = buffer.size();
  buffer.resize(at + 4);
  PutInt32At(buffer, at, value);
}

void WriteCountedString(std::string& buffer, std::string_view text) {
  // Checked before anything is appended, so buffer is unchanged when this throws.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw PackageError(
        QCoreApplication::translate("FilePackage", "Имя не помещается в пакет (2 ГиБ или больше)")
            .toStdString());
  }
  WriteInt32(buffer, static_cast<std::int32_t>(text.size()));
  buffer.append(text);
}

void WriteFileContents(std::string& buffer, const std::string& path) {
  // Non-blocking so that a named pipe in a tree cannot stall packing; it is no regular file.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  // Asking the descriptor, not the path, ties type and size to the file actually read, even if the
  // path is replaced meanwhile.
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    WriteInt32(buffer, kUnreadableDataSize);
    return;
  }
  // Checked again because the file may have grown since BuildFilePackage measured it.
  if (st.st_size > kMaxPackedFileSize) {
    throw FileTooLarge(path);
  }
  const std::size_t sizeAt = buffer.size();
  const std::size_t dataAt = sizeAt + 4;
  const auto size = static_cast<std::size_t>(st.st_size);
  buffer.resize(dataAt + size);
  const std::int64_t got = ReadUpTo(fd.Get(), buffer.data() + dataAt, size);
  if (got < 0) {
    // Drops the size field and any partial data, so that the entry is just its name and -1.
    buffer.resize(sizeAt);
    WriteInt32(buffer, kUnreadableDataSize);
    return;
  }
  // If 100 bytes were expected and 60 came, the unused 40 are cut off and the size field, left
  // open until now, becomes 60.
  buffer.resize(dataAt + static_cast<std::size_t>(got));
  PutInt32At(buffer, sizeAt, static_cast<std::int32_t>(got));
}

std::string BuildFilePackage(const std::vector<std::string>& storedNames,
                             const std::vector<std::string>& sourcePaths, PackProgress* progress) {
  if (storedNames.size() != sourcePaths.size()) {
    throw PackageError(QCoreApplication::translate(
                           "FilePackage", "Списки имён и путей пакета различаются по длине")
                           .toStdString());
  }
  if (sourcePaths.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw PackageError(
        QCoreApplication::translate("FilePackage", "Слишком много файлов для одного пакета")
            .toStdString());
  }
  // The header takes 44 bytes; one entry with a 5-byte name and 100 bytes of data adds 8 + 5 +
  // 100, giving 157.
  std::size_t total = kPackageHeaderSize;
  for (std::size_t i = 0; i < sourcePaths.size(); ++i) {
    total += kEntryOverhead + storedNames[i].size() +
             static_cast<std::size_t>(MeasureSource(sourcePaths[i]));
  }
  const int count = static_cast<int>(sourcePaths.size());
  if (progress != nullptr) {
    progress->SetMaximum(count);
    progress->SetPosition(0);
  }

  std::string buffer;
  buffer.reserve(total);
  WriteCountedString(buffer, kPackageMethod);
  WriteCountedString(buffer, kPackageMethodVersion);
  WriteInt32(buffer, count);
  for (int i = 0; i < count; ++i) {
    WriteCountedString(buffer, storedNames[i]);
    WriteFileContents(buffer, sourcePaths[i]);
    if (progress != nullptr) {
      progress->SetPosition(i + 1);
    }
  }
  return buffer;
}

}  // namespace velmora::package

/*
 * Turns an article title into the names of a text file and a folder beside it, and creates both on
 * disk. MakeSaveNames only computes, asking the target directory for its name limit.
 * CheckArticleBaseName has to pass before CreateArticleFolder and WriteArticleText are called,
 * because those two take a path as it is. Failures come out as FileError with the path and the
 * reason, except for the folder, whose mkdir result is dropped.
 */
#include "save/ArticleFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "package/FileIo.h"
#include "package/UniqueFd.h"
#include "platform/text/Message.h"

namespace velmora::save {

namespace {

// Takes 13 bytes in UTF-8, two for each of the six Cyrillic letters and one for the underscore;
// name limits count bytes, not letters.
const std::string kBasePrefix = "Статья_";
const std::string kTextSuffix = ".txt";

// A NUL would cut the message short; show it visibly instead.
std::string Printable(const std::string& path) {
  std::string shown;
  for (const char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// `what` is the translated text with the file as %1 and the reason as %2.
[[noreturn]] void ThrowFileError(const QString& what, const std::string& path,
                                 const std::string& reason) {
  throw FileError(text::Message(what, {Printable(path), reason}));
}

QString CannotCreate() {
  return QCoreApplication::translate("ArticleFiles", "Не удалось создать файл \"%1\". %2");
}

QString CannotWrite() {
  return QCoreApplication::translate("ArticleFiles", "Не удалось записать файл \"%1\". %2");
}

// pathconf gives -1 both for an error and for "no limit"; either way NAME_MAX is used.
std::size_t LongestName(const std::string& directory) {
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// The longest start of `title` of at most `bytes` bytes, ended where one character as a reader
// sees it ends.
std::string FittingStart(const std::string& title, std::size_t bytes) {
  const QString text = QString::fromStdString(title);
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  std::string start;
  // Boundaries are UTF-16 positions while the limit is in UTF-8 bytes, so each character is
  // converted before it is measured.
  qsizetype end = 0;
  for (qsizetype next = characters.toNextBoundary(); next != -1;
       next = characters.toNextBoundary()) {
    const QByteArray character = text.mid(end, next - end).toUtf8();
    // Stops at the first character that does not fit, even if a shorter one follows, so that the
    // result stays an unbroken start of the title.
    if (start.size() + static_cast<std::size_t>(character.size()) > bytes) break;
    start.append(character.constData(), static_cast<std::size_t>(character.size()));
    end = next;
  }
  return start;
}

}  // namespace

SaveNames MakeSaveNames(const std::string& targetDirectory, const std::string& title) {
  SaveNames names;
  names.TargetDirectory = targetDirectory;
  names.NameMax = LongestName(targetDirectory);
  const std::size_t fixed = kBasePrefix.size() + kTextSuffix.size();
  // With a limit of 255, the fixed parts take 13 + 4 = 17 bytes and leave 238, enough for 119
  // Cyrillic letters. The comparison keeps the unsigned subtraction from wrapping round when the
  // limit is below 17.
  const std::size_t room = names.NameMax > fixed ? names.NameMax - fixed : 0;
  names.Shortened = title.size() > room;
  names.ArticleBaseName = kBasePrefix + (names.Shortened ? FittingStart(title, room) : title);
  names.ArticleFolder = targetDirectory + "/" + names.ArticleBaseName + "/";
  names.ArticleTextFile = targetDirectory + "/" + names.ArticleBaseName + kTextSuffix;
  return names;
}

void CheckArticleBaseName(const SaveNames& names) {
  const std::string& base = names.ArticleBaseName;
  if (base.find('/') != std::string::npos) {
    ThrowFileError(
        CannotCreate(), names.ArticleTextFile,
        QCoreApplication::translate("ArticleFiles", "В названии статьи есть разделитель папок «/».")
            .toStdString());
  }
  // A std::string can carry a NUL, but the system calls take c_str() and would stop there,
  // creating a file under a shorter name than the one reported.
  if (base.find('\0') != std::string::npos) {
    ThrowFileError(
        CannotCreate(), names.ArticleTextFile,
        QCoreApplication::translate("ArticleFiles", "В названии статьи есть нулевой символ.")
            .toStdString());
  }
  if (base.size() + kTextSuffix.size() > names.NameMax) {
    ThrowFileError(CannotCreate(), names.ArticleTextFile, package::ErrorText(ENAMETOOLONG));
  }
}

void CreateArticleFolder(const std::string& folder) {
  ::mkdir(folder.c_str(), 0777);
}

// O_NOFOLLOW covers the last part of the path only: open fails if that is a symbolic link, while
// links among the parent directories are still followed. O_TRUNC empties an existing file before
// the new text is written.
void WriteArticleText(const std::string& path, std::string_view text) {
  package::UniqueFd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.Valid()) ThrowFileError(CannotCreate(), path, package::ErrorText(errno));
  if (!package::WriteAll(file.Get(), text)) {
    ThrowFileError(CannotWrite(), path, package::ErrorText(errno));
  }
  // Closed here so that a late write error is not lost.
  if (::close(file.Release()) != 0) ThrowFileError(CannotWrite(), path, package::ErrorText(errno));
}

}  // namespace velmora::save

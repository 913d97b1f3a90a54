#include "save/ArticleFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "package/FileIo.h"
#include "package/UniqueFd.h"

namespace velmora::save {

namespace {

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

[[noreturn]] void ThrowFileError(const char* what, const std::string& path,
                                 const std::string& reason) {
  throw FileError(std::string(what) + " \"" + Printable(path) + "\". " + reason);
}

std::size_t NameMax(const std::string& directory) {
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

}  // namespace

SaveNames MakeSaveNames(const std::string& targetDirectory, const std::string& title) {
  SaveNames names;
  names.TargetDirectory = targetDirectory;
  names.ArticleBaseName = kBasePrefix + title;
  names.ArticleFolder = targetDirectory + "/" + names.ArticleBaseName + "/";
  names.ArticleTextFile = targetDirectory + "/" + names.ArticleBaseName + kTextSuffix;
  return names;
}

void CheckArticleBaseName(const SaveNames& names) {
  const std::string& base = names.ArticleBaseName;
  const char* const what = "Не удалось создать файл";
  if (base.find('/') != std::string::npos) {
    ThrowFileError(what, names.ArticleTextFile, "В названии статьи есть разделитель папок «/».");
  }
  if (base.find('\0') != std::string::npos) {
    ThrowFileError(what, names.ArticleTextFile, "В названии статьи есть нулевой символ.");
  }
  if (base.size() + kTextSuffix.size() > NameMax(names.TargetDirectory)) {
    ThrowFileError(what, names.ArticleTextFile, package::ErrorText(ENAMETOOLONG));
  }
}

void CreateArticleFolder(const std::string& folder) {
  ::mkdir(folder.c_str(), 0777);
}

void WriteArticleText(const std::string& path, std::string_view text) {
  package::UniqueFd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.Valid()) ThrowFileError("Не удалось создать файл", path, package::ErrorText(errno));
  if (!package::WriteAll(file.Get(), text)) {
    ThrowFileError("Не удалось записать файл", path, package::ErrorText(errno));
  }
  // Closed here so that a late write error is not lost.
  if (::close(file.Release()) != 0)
    ThrowFileError("Не удалось записать файл", path, package::ErrorText(errno));
}

}  // namespace velmora::save

#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::save {

// What "Выбрать эту директорию" writes for one article into targetDirectory (native, no closing
// '/' except the root): the text file Статья_<title>.txt and the folder Статья_<title> with the
// package's files below it. Returns the report: the two path lines, then the package's lines.
// An empty package is not walked, so the report holds the path lines alone; the caller then
// says "Нет файлов!!!" instead. Throws FileError, writing nothing, for a title that cannot be a
// file name, and when the text file cannot be written.
std::vector<std::string> SaveArticle(const std::string& targetDirectory, const QString& title,
                                     const QString& text, std::string_view package);

// The same for a package held in the open file packageFd, packageSize bytes long: it is walked
// in place and its files are copied by the kernel, so it never lies whole in memory.
std::vector<std::string> SaveArticle(const std::string& targetDirectory, const QString& title,
                                     const QString& text, int packageFd, std::uint64_t packageSize);

}  // namespace velmora::save

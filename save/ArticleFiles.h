#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::save {

// The text file or the article folder cannot be made; the message names the file.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The names of one save, native and UTF-8. ArticleFolder ends with '/'.
struct SaveNames {
  std::string TargetDirectory;
  std::string ArticleBaseName;
  std::string ArticleFolder;
  std::string ArticleTextFile;
  // The longest file name the target directory takes, in bytes.
  std::size_t NameMax = 0;
  // The title was cut so that the text file's name fits NameMax.
  bool Shortened = false;
};

// TargetDirectory has no trailing '/' except the root itself, so the root gives "//" joins. A
// title too long for one file name there is cut between two characters (never inside a letter
// with its accents or inside a UTF-8 sequence), the same for the folder and the text file, so that
// they stay side by side.
SaveNames MakeSaveNames(const std::string& targetDirectory, const std::string& title);

// Throws FileError naming the text file when the base name cannot be one file name in the
// target directory (a '/', a NUL, or too long even when the title is cut away): such a name would
// lead out of the directory or fail half way, so nothing may be written for it.
void CheckArticleBaseName(const SaveNames& names);

// Creates the one folder level; an existing folder or a failure is passed over.
void CreateArticleFolder(const std::string& folder);

// Creates or replaces the file with exactly `text`. Never writes through a symbolic link.
// Throws FileError naming the file when it cannot be created or written.
void WriteArticleText(const std::string& path, std::string_view text);

}  // namespace velmora::save

#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/ByteSource.h"
#include "package/Entries.h"
#include "package/PackageReader.h"
#include "platform/work/Progress.h"

namespace velmora::save {

// What "Выбрать эту директорию" writes for one article into targetDirectory (native, no closing
// '/' except the root): the text file Статья_<title>.txt and the folder Статья_<title> with the
// package's files below it. Returns the report: the two path lines, a line saying so when the
// title was too long for a file name and the names were shortened, then the package's lines.
// An empty package is not walked, so the report holds those lines alone; the caller then says
// NoFilesMessage instead. Throws FileError, writing nothing, for a title that cannot be a file
// name, and when the text file cannot be written.
std::vector<std::string> SaveArticle(const std::string& targetDirectory, const QString& title,
                                     const QString& text, std::string_view package);

// The same for a package read in pieces from a file or the catalogue, so that it never lies whole
// in memory (from a file its files are copied by the kernel). The progress counts the files'
// bytes; a cancel throws WorkCancelled once the file being written is removed.
std::vector<std::string> SaveArticle(const std::string& targetDirectory, const QString& title,
                                     const QString& text, package::ByteSource& package,
                                     work::Progress* progress = nullptr);

// Whether an article without attached files gets its folder all the same, empty, as the save
// dialog makes it.
enum class EmptyFolder { Make, Skip };

// A save's report and what of the package it could not bring over, for a caller that answers
// for the save with a status of its own.
struct SaveOutcome {
  std::vector<std::string> report;
  // The title was too long for a file name: the names in the report are shortened.
  bool namesShortened = false;
  // How the walk of the package ended; Whole for an empty package, which is not walked.
  package::PackageEnd packageEnd = package::PackageEnd::Whole;
  // Entries whose file could not be written or whose data could not be read; entries refused
  // for their name or place are no failure.
  std::size_t filesFailed = 0;
  // Entries refused for their name or place (their lines say why).
  std::size_t filesSkipped = 0;
};

// SaveArticle over a package read in pieces, with its outcome. With `only`, the folder gets the
// chosen entries alone and the report lists just their lines; the other entries' data is skipped,
// never read.
SaveOutcome SaveArticleOutcome(const std::string& targetDirectory, const QString& title,
                               const QString& text, package::ByteSource& package,
                               work::Progress* progress = nullptr,
                               EmptyFolder emptyFolder = EmptyFolder::Make,
                               const package::ChosenEntries* only = nullptr);

// What a save of an article without attached files tells instead of its report: "Нет файлов!!!",
// and the report below it when the names were shortened, so that the user learns where the text
// went.
std::string NoFilesMessage(const SaveOutcome& saved);

}  // namespace velmora::save

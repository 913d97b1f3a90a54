#include "save/SaveArticle.h"

#include "package/EntryWriter.h"
#include "package/PackageReader.h"
#include "save/ArticleFiles.h"

namespace velmora::save {

namespace {

// The text file and the folder, as far as the package walk; the report's two path lines.
std::vector<std::string> WriteText(const SaveNames& names, const QString& text) {
  std::vector<std::string> report;
  report.push_back("Копируем файлы в: [" + names.ArticleFolder + "]");
  report.push_back("Копируем статью в: [" + names.ArticleTextFile + "]");
  CheckArticleBaseName(names);
  CreateArticleFolder(names.ArticleFolder);
  WriteArticleText(names.ArticleTextFile, text.toStdString());
  return report;
}

}  // namespace

std::vector<std::string> SaveArticle(const std::string& targetDirectory, const QString& title,
                                     const QString& text, std::string_view package) {
  const SaveNames names = MakeSaveNames(targetDirectory, title.toStdString());
  std::vector<std::string> report = WriteText(names, text);
  if (package.empty()) return report;
  package::PackageCursor cursor(package);
  package::EntryWriter writer(names.ArticleFolder);
  package::ReadFilePackage(cursor, report,
                           [&writer](const std::string& storedName, const std::string_view* data) {
                             writer.EntryStep(storedName, data);
                           });
  return report;
}

std::vector<std::string> SaveArticle(const std::string& targetDirectory, const QString& title,
                                     const QString& text, int packageFd,
                                     std::uint64_t packageSize) {
  const SaveNames names = MakeSaveNames(targetDirectory, title.toStdString());
  std::vector<std::string> report = WriteText(names, text);
  if (packageSize == 0) return report;
  package::PackageFileCursor cursor(packageFd, packageSize);
  package::EntryWriter writer(names.ArticleFolder);
  package::ReadFilePackage(cursor, report,
                           [&writer](const std::string& storedName, const package::FileSpan* data) {
                             writer.CopyEntryStep(storedName, data);
                           });
  return report;
}

}  // namespace velmora::save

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

// A failure of the target (a full disk, a file-size limit) would fail every later file too.
struct SaveStopped {};

// Names an entry that was not written, with the reason, below its own line.
void Account(std::vector<std::string>& report, const std::string& storedName,
             const package::EntryOutcome& outcome) {
  if (const auto line = package::EntryReportLine(storedName, outcome)) report.push_back(*line);
  if (outcome.StopsWriting()) throw SaveStopped{};
}

template <typename Cursor, typename Step>
void WalkPackage(Cursor& cursor, std::vector<std::string>& report, const Step& step) {
  try {
    package::ReadFilePackage(cursor, report, step);
  } catch (const SaveStopped&) {
    report.push_back("Сохранение остановлено: остальные файлы не записаны");
  }
}

}  // namespace

std::vector<std::string> SaveArticle(const std::string& targetDirectory, const QString& title,
                                     const QString& text, std::string_view package) {
  const SaveNames names = MakeSaveNames(targetDirectory, title.toStdString());
  std::vector<std::string> report = WriteText(names, text);
  if (package.empty()) return report;
  package::PackageCursor cursor(package);
  package::EntryWriter writer(names.ArticleFolder);
  WalkPackage(cursor, report, [&](const std::string& storedName, const std::string_view* data) {
    Account(report, storedName, writer.EntryStep(storedName, data));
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
  WalkPackage(cursor, report, [&](const std::string& storedName, const package::FileSpan* data) {
    Account(report, storedName, writer.CopyEntryStep(storedName, data));
  });
  return report;
}

}  // namespace velmora::save

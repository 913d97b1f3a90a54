#include "save/SaveArticle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

#include "package/EntryWriter.h"
#include "package/PackageReader.h"
#include "platform/text/Message.h"
#include "save/ArticleFiles.h"

namespace velmora::save {

namespace {

// The text file and the folder, as far as the package walk; the report's path lines.
SaveOutcome WriteText(const SaveNames& names, const QString& text, bool makeFolder) {
  SaveOutcome saved;
  saved.report.push_back(text::Message(
      QCoreApplication::translate("SaveArticle", "Копируем файлы в: [%1]"), {names.ArticleFolder}));
  saved.report.push_back(
      text::Message(QCoreApplication::translate("SaveArticle", "Копируем статью в: [%1]"),
                    {names.ArticleTextFile}));
  if (names.Shortened) {
    saved.namesShortened = true;
    saved.report.push_back(QCoreApplication::translate(
                               "SaveArticle",
                               "Название статьи длиннее, чем может быть имя файла (не больше %1 "
                               "байт): имена файла и папки сокращены")
                               .arg(names.NameMax)
                               .toStdString());
  }
  CheckArticleBaseName(names);
  if (makeFolder) CreateArticleFolder(names.ArticleFolder);
  WriteArticleText(names.ArticleTextFile, text.toStdString());
  return saved;
}

// The article's text file and folder as they were before a save, to be put back when it is
// cancelled: an existing text file waits under a hidden name until the save ends.
class TextUndo {
 public:
  explicit TextUndo(const SaveNames& names)
      : textFile_(names.ArticleTextFile),
        kept_(names.TargetDirectory + "/.velmora-kept-" + std::to_string(::getpid()) + ".txt"),
        folder_(names.ArticleFolder) {
    struct stat st {};
    folderExisted_ = ::lstat(folder_.c_str(), &st) == 0;
    textKept_ = ::lstat(textFile_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::rename(textFile_.c_str(), kept_.c_str()) == 0;
  }
  TextUndo(const TextUndo&) = delete;
  TextUndo& operator=(const TextUndo&) = delete;

  void Undo() {
    ::unlink(textFile_.c_str());
    if (textKept_) ::rename(kept_.c_str(), textFile_.c_str());
    if (!folderExisted_) ::rmdir(folder_.c_str());
    textKept_ = false;
  }
  void Commit() {
    if (textKept_) ::unlink(kept_.c_str());
    textKept_ = false;
  }
  // A save that ends in an exception leaves no new text in place of the old one.
  ~TextUndo() {
    if (textKept_) Undo();
  }

 private:
  std::string textFile_;
  std::string kept_;
  std::string folder_;
  bool folderExisted_ = false;
  bool textKept_ = false;
};

// A failure of the target (a full disk, a file-size limit) would fail every later file too.
struct SaveStopped {};

// Names an entry that was not written, with the reason, below its own line, and counts it when
// it failed.
void Account(SaveOutcome& saved, const std::string& storedName,
             const package::EntryOutcome& outcome) {
  if (const auto line = package::EntryReportLine(storedName, outcome)) {
    saved.report.push_back(*line);
  }
  if (outcome.result == package::EntryResult::Failed ||
      outcome.result == package::EntryResult::ReadFailed) {
    ++saved.filesFailed;
  }
  if (outcome.result == package::EntryResult::Skipped) ++saved.filesSkipped;
  if (outcome.StopsWriting()) throw SaveStopped{};
}

std::string StoppedLine() {
  return QCoreApplication::translate("SaveArticle",
                                     "Сохранение остановлено: остальные файлы не записаны")
      .toStdString();
}

// How the walk ended. A save its target stopped is no fault of the package: Whole, with the
// failing file counted.
template <typename Cursor, typename Step>
package::PackageEnd WalkPackage(Cursor& cursor, std::vector<std::string>& report,
                                const Step& step) {
  try {
    return package::ReadFilePackage(cursor, report, step);
  } catch (const SaveStopped&) {
    report.push_back(StoppedLine());
  }
  return package::PackageEnd::Whole;
}

// The walk of a save of chosen entries: their lines alone, and the end of the walk as a full one
// would report it.
package::PackageEnd WalkChosen(package::ByteSource& package, const package::ChosenEntries& only,
                               std::vector<std::string>& report,
                               const package::FileEntryStepFunction& step) {
  package::PackageFileCursor cursor(package, package::PackageFileCursor::kHeaderReadAhead);
  std::size_t done = 0;
  const package::PackageEnd end =
      package::WalkEntryHeaders(cursor, [&](std::size_t index, const std::string& storedName,
                                            std::int32_t, const package::FileSpan* data) {
        done = index + 1;
        if (!only.Holds(index)) return true;
        report.push_back(std::to_string(index + 1) + ": [" + storedName + "]");
        step(storedName, data);
        return true;
      });
  if (end == package::PackageEnd::ReadFailed) {
    report.push_back(package::ReadFailedLine(cursor.ReadError()));
  } else if (end == package::PackageEnd::Damaged) {
    report.push_back(package::DamagedAfterLine(static_cast<std::int64_t>(done)));
  }
  return end;
}

}  // namespace

std::vector<std::string> SaveArticle(const std::string& targetDirectory, const QString& title,
                                     const QString& text, std::string_view package) {
  const SaveNames names = MakeSaveNames(targetDirectory, title.toStdString());
  SaveOutcome saved = WriteText(names, text, true);
  if (package.empty()) return saved.report;
  package::PackageCursor cursor(package);
  package::EntryWriter writer(names.ArticleFolder);
  WalkPackage(cursor, saved.report,
              [&](const std::string& storedName, const std::string_view* data) {
                Account(saved, storedName, writer.EntryStep(storedName, data));
              });
  return saved.report;
}

std::vector<std::string> SaveArticle(const std::string& targetDirectory, const QString& title,
                                     const QString& text, package::ByteSource& package,
                                     work::Progress* progress) {
  return SaveArticleOutcome(targetDirectory, title, text, package, progress).report;
}

SaveOutcome SaveArticleOutcome(const std::string& targetDirectory, const QString& title,
                               const QString& text, package::ByteSource& package,
                               work::Progress* progress, EmptyFolder emptyFolder,
                               const package::ChosenEntries* only) {
  const SaveNames names = MakeSaveNames(targetDirectory, title.toStdString());
  CheckArticleBaseName(names);
  // A cancel puts back the text file and the folder as they were.
  TextUndo textUndo(names);
  SaveOutcome saved =
      WriteText(names, text, package.Size() != 0 || emptyFolder == EmptyFolder::Make);
  if (package.Size() == 0) {
    textUndo.Commit();
    return saved;
  }
  if (progress != nullptr && only == nullptr) progress->SetByteTotal(package.Size());
  package::EntryWriter writer(names.ArticleFolder);
  writer.SetProgress(progress);
  writer.KeepUndo();
  const auto step = [&](const std::string& storedName, const package::FileSpan* data) {
    if (progress != nullptr) progress->SetCurrent(storedName);
    Account(saved, storedName, writer.CopyEntryStep(storedName, data));
  };
  try {
    if (only != nullptr) {
      try {
        saved.packageEnd = WalkChosen(package, *only, saved.report, step);
      } catch (const SaveStopped&) {
        saved.report.push_back(StoppedLine());
      }
    } else {
      package::PackageFileCursor cursor(package);
      saved.packageEnd = WalkPackage(cursor, saved.report, step);
    }
  } catch (...) {
    writer.Undo();
    textUndo.Undo();
    throw;
  }
  writer.Commit();
  textUndo.Commit();
  return saved;
}

std::string NoFilesMessage(const SaveOutcome& saved) {
  std::string message = QCoreApplication::translate("SaveArticle", "Нет файлов!!!").toStdString();
  if (!saved.namesShortened) return message;
  message += "\n";
  for (const std::string& line : saved.report) message += "\n" + line;
  return message;
}

}  // namespace velmora::save

#include "tools/velmora-catalogue/Commands.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "access/Import.h"
#include "package/FileIo.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Transaction.h"
#include "platform/text/Sizes.h"
#include "save/ArticleFiles.h"
#include "save/SaveArticle.h"
#include "table/Backups.h"
#include "table/Compact.h"
#include "table/Integrity.h"
#include "tools/velmora-catalogue/Articles.h"
#include "tools/velmora-catalogue/Signals.h"

namespace velmora::tool {
namespace fs = std::filesystem;
using table::Database;
using table::Quoted;

namespace {

constexpr std::string_view kNoFiles = "Нет файлов!!!";
constexpr std::size_t kOutputPiece = 64 * 1024;

std::string Size(std::uint64_t bytes) {
  return velmora::text::HumanSize(bytes).toStdString();
}

std::string SystemReason() {
  return std::generic_category().message(errno);
}

void WriteOut(std::string_view text) {
  if (!package::WriteAll(STDOUT_FILENO, text)) {
    throw ToolError("не удалось вывести результат: " + SystemReason());
  }
}

void PrintLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).push_back('\n');
  WriteOut(text);
}

void Warn(const std::string& message) {
  std::fprintf(stderr, "velmora-catalogue: %s\n", message.c_str());
}

// A catalogue file: the care of one on a server is the server's own.
void RequireCatalogue(const Options& options, std::string_view command) {
  if (!db::Connection::FeaturesOf(options.catalogue).fileCare) {
    throw ToolError("команда " + std::string(command) +
                    " работает только с файлом каталога; каталог на сервере проверяет, копирует и "
                    "сжимает сам сервер PostgreSQL (pg_dump, VACUUM)");
  }
  std::error_code error;
  if (!fs::exists(options.catalogue, error)) {
    throw ToolError("каталог " + Quoted(options.catalogue) +
                    " не найден; другой каталог задаёт параметр --catalogue");
  }
}

// A file is opened once as the care commands open it, for the same refusals.
std::unique_ptr<db::Connection> OpenCatalogue(const Options& options, std::string_view command) {
  if (!db::Connection::FeaturesOf(options.catalogue).fileCare) return OpenSource(options.catalogue);
  RequireCatalogue(options, command);
  Database::OpenExisting(options.catalogue, options.busyTimeoutMs);
  return std::make_unique<db::Connection>(options.catalogue);
}

// The directory the articles go into, made when missing (one level), named as the save dialog's
// directory list would name it.
fs::path TargetDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    throw ToolError("не удалось создать папку «" + directory + "»: " + SystemReason());
  }
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(directory.c_str(), nullptr),
                                                          &::free);
  if (!resolved) throw ToolError("папка «" + directory + "» недоступна: " + SystemReason());
  std::error_code error;
  if (!fs::is_directory(resolved.get(), error)) {
    throw ToolError("«" + directory + "» — не папка");
  }
  return resolved.get();
}

// Says on standard error what of the article's package was not saved; false when anything.
bool Accounted(std::int64_t id, const save::SaveOutcome& saved) {
  const std::string article = "пакет статьи " + std::to_string(id);
  switch (saved.packageEnd) {
    case package::PackageEnd::Damaged:
      Warn(article + " повреждён; записаны файлы до места повреждения");
      return false;
    case package::PackageEnd::ReadFailed:
      Warn(article + " не прочитан до конца; записаны файлы до места сбоя");
      return false;
    case package::PackageEnd::Whole:
      break;
  }
  if (saved.filesFailed > 0) {
    Warn(article + " сохранён не весь: не записано файлов: " + std::to_string(saved.filesFailed));
    return false;
  }
  return true;
}

// Saves the article into directory as the save dialog does and prints its report; false, said
// on standard error, when it is not saved whole.
bool ExportArticle(db::Connection& connection, std::int64_t id, const fs::path& directory) {
  const ArticleText text = ReadArticle(connection, id);
  const PackageCopy package = CopyPackage(connection, id, directory);
  save::SaveOutcome saved;
  try {
    package::FdSource source(package.fd.Get(), package.size);
    saved = save::SaveArticleOutcome(directory.string(), text.title, text.text, source);
  } catch (const save::FileError& error) {
    Warn("статья " + std::to_string(id) + " не сохранена: " + error.what());
    return false;
  }
  if (package.size == 0) {
    PrintLines({std::string(kNoFiles)});
    return true;
  }
  PrintLines(saved.report);
  return Accounted(id, saved);
}

// Says on standard error why export-all stopped at article `id`; the article's folder goes when
// nothing was written into it, and is named when something was.
void StoppedAt(const db::Connection& connection, std::int64_t id, const std::exception& error,
               const fs::path& folder) {
  // The engine's words for a lost server speak of writing, which an export does not do.
  const std::string cause =
      dynamic_cast<const db::ConnectionLost*>(&error) != nullptr
          ? "связь с сервером каталога " + Quoted(connection.File()) + " потеряна"
          : error.what();
  Warn("выгрузка остановлена на статье " + std::to_string(id) + ": " + cause);
  std::error_code ignored;
  if (!fs::remove(folder, ignored) && fs::exists(folder, ignored)) {
    Warn("папка " + Quoted(folder) + " записана не вся");
  }
}

// The catalogue tool's copy in progress, cancelled by Ctrl+C so that no part is left behind.
std::atomic<table::CatalogueBackup*> running{nullptr};

extern "C" void CancelRunning(int) {
  if (table::CatalogueBackup* backup = running.load()) backup->Cancel();
}

// Cancels the backup on Ctrl+C, a closed terminal or SIGTERM.
class CancelOnSignal {
 public:
  explicit CancelOnSignal(table::CatalogueBackup& backup) { running.store(&backup); }
  ~CancelOnSignal() { running.store(nullptr); }
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;

 private:
  StopOnSignals stop_{CancelRunning};
};

// Set by Ctrl+C, a closed terminal or SIGTERM during an import, which then changes nothing.
std::atomic<bool> importStopped{false};

extern "C" void StopImport(int) {
  importStopped.store(true);
}

}  // namespace

int List(const Options& options, bool bin) {
  const auto connection = OpenCatalogue(options, "list");
  std::string text;
  ForEachArticle(*connection, !bin, [&text](std::int64_t id, std::string_view title) {
    text += std::to_string(id);
    text += '\t';
    // One article a line, whatever a title written from elsewhere holds.
    for (const char c : title) text += (c == '\n' || c == '\r') ? ' ' : c;
    text += '\n';
    if (text.size() >= kOutputPiece) {
      WriteOut(text);
      text.clear();
    }
  });
  WriteOut(text);
  return 0;
}

int Show(const Options& options, std::int64_t id) {
  const auto connection = OpenCatalogue(options, "show");
  const db::ReadTransaction snapshot(*connection);
  WriteText(*connection, id, STDOUT_FILENO);
  return 0;
}

int Export(const Options& options, std::int64_t id, const std::string& directory) {
  const auto connection = OpenCatalogue(options, "export");
  const fs::path target = TargetDirectory(directory);
  const db::ReadTransaction snapshot(*connection);
  return ExportArticle(*connection, id, target) ? 0 : 1;
}

int ExportAll(const Options& options, const std::string& directory) {
  const auto connection = OpenCatalogue(options, "export-all");
  const fs::path target = TargetDirectory(directory);
  const db::ReadTransaction snapshot(*connection);
  const std::vector<std::int64_t> ids = LiveArticleIds(*connection);
  std::size_t whole = 0;
  for (std::size_t at = 0; at < ids.size(); ++at) {
    const std::int64_t id = ids[at];
    // Its own folder, so that articles of one title do not overwrite each other.
    const fs::path folder = target / std::to_string(id);
    try {
      WriteOut((at == 0 ? "Статья " : "\nСтатья ") + std::to_string(id) + ":\n");
      if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        Warn("статья " + std::to_string(id) + " не сохранена: не удалось создать папку " +
             Quoted(folder) + ": " + SystemReason());
      } else if (ExportArticle(*connection, id, folder)) {
        ++whole;
      } else {
        std::error_code ignored;
        fs::remove(folder, ignored);  // only when nothing was written into it
      }
    } catch (const std::exception& error) {
      StoppedAt(*connection, id, error, folder);
      Warn("записаны целиком статей: " + std::to_string(whole) + " из " +
           std::to_string(ids.size()) + (whole < at ? " (все до неё, кроме названных выше)" : "") +
           "; статья " + std::to_string(id) + " и следующие за ней (" +
           std::to_string(ids.size() - at - 1) + ") не записаны");
      return 1;
    }
  }
  return whole == ids.size() ? 0 : 1;
}

int Check(const Options& options) {
  RequireCatalogue(options, "check");
  const table::IntegrityReport report = table::CheckIntegrity(options.catalogue);
  if (report.verdict == table::Verdict::Good) {
    WriteOut("Каталог " + Quoted(options.catalogue) + " исправен.\n");
    return 0;
  }
  std::vector<std::string> lines = {"Каталог " + Quoted(options.catalogue) + " повреждён:"};
  for (const std::string& finding : report.findings) lines.push_back("  " + finding);
  const auto backup = table::NewestGoodBackup(options.catalogue);
  lines.push_back(backup ? "Последняя исправная резервная копия: " + table::Describe(*backup) + "."
                         : "Исправной резервной копии нет.");
  PrintLines(lines);
  return 1;
}

int Backup(const Options& options, const std::string& file) {
  RequireCatalogue(options, "backup");
  table::CatalogueBackup backup(options.catalogue);
  const CancelOnSignal cancel(backup);
  if (!backup.CopyTo(file)) {
    Warn("копирование прервано; файл «" + file + "» не записан");
    return 1;
  }
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  WriteOut("Резервная копия записана: «" + file + "»" +
           (error ? std::string() : " (" + Size(size) + ")") + ".\n");
  return 0;
}

int Compact(const Options& options) {
  RequireCatalogue(options, "compact");
  const table::CompactResult result =
      table::CompactCatalogue(options.catalogue, options.busyTimeoutMs);
  std::string text =
      "Каталог сжат: было " + Size(result.before) + ", стало " + Size(result.after) + ".\n";
  if (result.logKept) {
    text += "Журнал каталога сейчас читает другая программа; он сократится при следующей записи.\n";
  }
  WriteOut(text);
  return 0;
}

int ImportAccess(const Options&, const std::string& source, const std::string& catalogue,
                 const std::string& codePage) {
  const StopOnSignals stop(StopImport);
  const access::ImportReport report =
      access::ImportAccessFile(source, catalogue, codePage,
                               [](std::uint64_t, std::uint64_t) { return !importStopped.load(); });
  std::vector<std::string> lines = {"Статьи из " + Quoted(source) + " перенесены в каталог " +
                                    Quoted(catalogue) + "."};
  for (std::string& line : access::ReportLines(report)) lines.push_back(std::move(line));
  PrintLines(lines);
  return 0;
}

}  // namespace velmora::tool

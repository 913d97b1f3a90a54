/*
 * Carries out the tool's commands, each returning the exit status: 0 when everything asked for was
 * done, 1 when something was left out or failed in a way already told on standard error. Other
 * failures leave as exceptions. Results go to standard output through WriteOut. Commands that read
 * articles open the catalogue with OpenCatalogue, which also takes a server's database, while
 * check, backup and compact call RequireCatalogue and work on files alone. Exports run from the
 * target folder through the package to SaveArticleOutcome, whose outcome Accounted turns into
 * warnings and a status. Signal handlers share state with the commands through two atomics.
 */
#include "tools/velmora-catalogue/Commands.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "access/Import.h"
#include "package/Entries.h"
#include "package/EntryWriter.h"
#include "package/FileIo.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Transaction.h"
#include "platform/text/Sizes.h"
#include "save/ArticleFiles.h"
#include "save/SaveArticle.h"
#include "table/Backups.h"
#include "table/Compact.h"
#include "table/Integrity.h"
#include "table/PackageStore.h"
#include "table/PackageStream.h"
#include "tools/velmora-catalogue/Articles.h"
#include "tools/velmora-catalogue/Signals.h"

namespace velmora::tool {
namespace fs = std::filesystem;
using table::Database;
using table::Quoted;

namespace {

// A threshold for flushing and not a limit: List writes its buffer out once it has reached this
// size, so a piece may be longer by part of a line.
constexpr std::size_t kOutputPiece = 64 * 1024;

std::string Size(std::uint64_t bytes) {
  return velmora::text::HumanSize(bytes).toStdString();
}

// Reads errno at the moment of the call, so it has to follow the failed system call before
// anything else can change errno.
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
  // Asked before the file is looked for, because a server's name would otherwise be reported as a
  // missing file.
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
  if (db::Connection::FeaturesOf(options.catalogue).fileCare) {
    RequireCatalogue(options, command);
    // The result is dropped at once; what counts is whether the call throws. The reading itself
    // goes through the connection that OpenSource makes.
    Database::OpenExisting(options.catalogue, options.busyTimeoutMs);
  }
  return OpenSource(options.catalogue);
}

// The directory the articles go into, made when missing (one level), named as the save dialog's
// directory list would name it.
fs::path TargetDirectory(const std::string& directory) {
  // EEXIST is accepted so that an export can go into an existing folder, but it is also what mkdir
  // reports when a plain file has the name. The is_directory test below catches that case.
  if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    throw ToolError("не удалось создать папку «" + directory + "»: " + SystemReason());
  }
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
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
  // Looks at how the reading of the package ended before it looks at failed files, so a damaged
  // package gets one warning and not two. Skipped files are not counted here; ExportNamed, for
  // which they matter, tests them itself.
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

// Saves the article into directory as the save dialog does; nullopt, said on standard error, when
// its text file cannot be written.
std::optional<save::SaveOutcome> SaveArticleFiles(std::int64_t id, const ArticleText& text,
                                                  const PackageCopy& package,
                                                  const fs::path& directory,
                                                  save::EmptyFolder emptyFolder) {
  // Only FileError is turned into a warning and nullopt. Anything else, such as a failing
  // catalogue, passes through to the caller, where export-all takes it as the reason to stop.
  try {
    package::FdSource source(package.fd.Get(), package.size);
    return save::SaveArticleOutcome(directory.string(), text.title, text.text, source, nullptr,
                                    emptyFolder);
  } catch (const save::FileError& error) {
    Warn("статья " + std::to_string(id) + " не сохранена: " + error.what());
    return std::nullopt;
  }
}

// The entries of the article's package that the names name, found by their headers alone;
// throws ToolError naming every name that matches nothing.
struct NamedEntries {
  package::EntryHeaders headers;
  package::ChosenEntries choice;
};
NamedEntries FindNamed(db::Connection& connection, std::int64_t id, package::ByteSource& package,
                       const std::vector<std::string>& names) {
  // The headers fix the numbering: names, choice and entries all share the entry's index. With two
  // listed names and three entries, the third entry is matched by its stored name.
  NamedEntries named{package::ReadEntryHeaders(package), {}};
  std::vector<std::string> listNames = ReadNameList(connection, id);
  // Entries past the name list are known by their stored names.
  for (std::size_t i = listNames.size(); i < named.headers.entries.size(); ++i) {
    listNames.push_back(named.headers.entries[i].storedName);
  }
  // Only shortens, since the loop above has filled any gap. With four listed names and three
  // entries the fourth name goes, so a line without an entry cannot be chosen and its name is
  // reported as missing.
  listNames.resize(named.headers.entries.size());
  named.choice = package::ChooseEntries(listNames, names);
  if (!named.choice.unmatched.empty()) {
    std::string missing;
    for (const std::string& name : named.choice.unmatched) {
      missing += (missing.empty() ? "«" : ", «") + name + "»";
    }
    // If the walk over the headers stopped early, the name may belong to an entry past that point,
    // so the message says that the package was not read whole.
    const bool whole = named.headers.end == package::PackageEnd::Whole;
    throw ToolError("среди файлов статьи " + std::to_string(id) +
                    (whole ? "" : " (её пакет прочитан не весь)") + " нет " + missing);
  }
  return named;
}

// The entry of a name that a line of the article's name list holds, found from the nearest entry
// whose start the catalogue keeps, not by walking every header; nothing when no line holds it or
// the package has no such entry, which the full walk then tells.
std::optional<package::EntryHeader> ListedEntry(db::Connection& connection, std::int64_t id,
                                                package::ByteSource& package,
                                                const std::string& name) {
  const package::ChosenEntries choice =
      package::ChooseEntries(ReadNameList(connection, id), {name});
  const auto line = std::find(choice.chosen.begin(), choice.chosen.end(), true);
  if (line == choice.chosen.end()) return std::nullopt;
  // The position of the first chosen line is the entry's index: a name on the third line looks up
  // entry 2.
  return package::FindEntry(package, static_cast<std::size_t>(line - choice.chosen.begin()));
}

// What became of the articles of export-all, for its one closing line.
struct ExportTally {
  // articles counts those begun and whole those saved completely. The other two are details and
  // not further shares: an article without files is also whole, and one with shortened names may
  // be either.
  std::size_t articles = 0;
  std::size_t whole = 0;
  std::size_t withoutFiles = 0;
  std::size_t shortened = 0;

  std::string Line() const {
    std::string details;
    const auto add = [&details](std::string_view what, std::size_t count) {
      if (count == 0) return;
      // The first detail that is not zero opens the bracket and later ones follow a semicolon, so
      // counts of 3 and 0 give one detail in brackets, and two zeros give no brackets at all.
      details += details.empty() ? " (" : "; ";
      details += what;
      details += std::to_string(count);
    };
    add("без прикреплённых файлов: ", withoutFiles);
    add("с сокращёнными именами: ", shortened);
    if (!details.empty()) details += ')';
    std::string line =
        "Сохранено статей: " + std::to_string(whole) + " из " + std::to_string(articles) + details;
    if (whole < articles) {
      line += ". Не сохранено целиком: " + std::to_string(articles - whole) +
              ", причины названы в сообщениях об ошибках";
    }
    return line + ".\n";
  }
};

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
  // remove deletes a directory only when it is empty, so files already written survive. It also
  // returns false for a folder that is not there, and the exists test keeps that case silent.
  if (!fs::remove(folder, ignored) && fs::exists(folder, ignored)) {
    Warn("папка " + Quoted(folder) + " записана не вся");
  }
}

// The catalogue tool's copy in progress, cancelled by Ctrl+C so that no part is left behind.
std::atomic<table::CatalogueBackup*> running{nullptr};

extern "C" void CancelRunning(int) {
  // Runs as a signal handler, so it does no more than load the pointer and ask for the cancel.
  // With no backup registered it does nothing.
  if (table::CatalogueBackup* backup = running.load()) backup->Cancel();
}

// Cancels the backup on Ctrl+C, a closed terminal or SIGTERM.
class CancelOnSignal {
 public:
  explicit CancelOnSignal(table::CatalogueBackup& backup) { running.store(&backup); }
  // This body runs before stop_ is destroyed, so a signal arriving in between finds a null pointer
  // and not a backup about to go. For the same reason the object has to be declared after its
  // backup, as both commands do, so that it is destroyed first.
  ~CancelOnSignal() { running.store(nullptr); }
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;

 private:
  StopOnSignals stop_{CancelRunning};
};

// The user's backup settings; what was wrong with their file is said on standard error.
table::LoadedSettings LoadUserSettings() {
  table::LoadedSettings loaded = table::LoadSettings(table::UserSettingsFile());
  for (const std::string& notice : loaded.notices) Warn(notice);
  return loaded;
}

std::string SlotNames(const std::vector<table::BackupSlot>& kept) {
  std::string names;
  for (const table::BackupSlot slot : kept) {
    names += (names.empty() ? "" : ", ") + std::string(table::SlotName(slot));
  }
  return names;
}

std::vector<std::string> SettingsLines(const table::BackupSettings& settings) {
  std::error_code error;
  // Separates three cases: no path could be worked out, the path is known but has no file and the
  // defaults apply, or the file exists. Only the first two add a remark to the line.
  const bool written = !settings.source.empty() && fs::exists(settings.source, error);
  return {
      "Настройки резервных копий: " +
          (settings.source.empty() ? std::string("не найти: не заданы ни XDG_CONFIG_HOME, ни HOME")
                                   : Quoted(settings.source)) +
          (written || settings.source.empty() ? "" : " (файла нет: всё по умолчанию)"),
      "enabled = " + std::string(settings.enabled ? "true" : "false"),
      "folder = " + settings.folder.string(), "keep = " + SlotNames(settings.keep),
      "Копии всегда оставляют на диске свободными " + std::to_string(db::kSafeMarginPercent) +
          " % его объёма, но не меньше " + Size(db::kSafeMarginFloor) + "."};
}

std::vector<std::string> BackupLines(const Options& options,
                                     const table::BackupSettings& settings) {
  std::vector<std::string> lines = {"Резервные копии каталога " +
                                    Quoted(fs::absolute(options.catalogue)) + " — в папке " +
                                    Quoted(table::BackupFolder(options.catalogue, settings)) + ":"};
  const std::vector<table::BackupFile> backups = table::ListBackups(options.catalogue, settings);
  if (backups.empty()) lines.push_back("  нет");
  for (const table::BackupFile& backup : backups) {
    std::error_code error;
    // A size that cannot be read is left out of the line, so one unreadable copy does not end the
    // listing.
    const std::uintmax_t size = fs::file_size(backup.file, error);
    lines.push_back("  " + std::string(table::SlotName(backup.slot)) + ": " +
                    table::Describe(backup) + (error ? "" : ", " + Size(size)) +
                    (settings.Keeps(backup.slot)
                         ? ""
                         : "; настройки её больше не хранят, она удалится при следующей копии"));
  }
  return lines;
}

// Export of the named files alone: read straight from the catalogue, so that the package's
// other data is skipped, never copied.
int ExportNamed(db::Connection& connection, std::int64_t id, const ArticleText& text,
                const std::string& directory, const std::vector<std::string>& names) {
  const std::unique_ptr<package::ByteSource> package = table::OpenStoredPackage(connection, id);
  // Comes before TargetDirectory, so a misspelt name throws before any folder has been made.
  const NamedEntries named = FindNamed(connection, id, *package, names);
  const fs::path target = TargetDirectory(directory);
  try {
    const save::SaveOutcome saved =
        save::SaveArticleOutcome(target.string(), text.title, text.text, *package, nullptr,
                                 save::EmptyFolder::Make, &named.choice);
    PrintLines(saved.report);
    // A file asked for by name and refused is not done, whatever a full export makes of it.
    if (saved.filesSkipped > 0) {
      Warn("статья " + std::to_string(id) + ": не записано названных файлов: " +
           std::to_string(saved.filesSkipped) + ", причины названы выше");
    }
    // Accounted stands first so that its warnings are printed even when skipped files have already
    // decided the status.
    return Accounted(id, saved) && saved.filesSkipped == 0 ? 0 : 1;
  } catch (const save::FileError& error) {
    Warn("статья " + std::to_string(id) + " не сохранена: " + error.what());
    return 1;
  }
}

// Connections reading a large file's parts at once: more than four gained nothing measured, and
// the machine's other work keeps its cores.
int CatReaders() {
  // Half the processors, held between 2 and 4: 6 give 3, and 16 give 4. An unknown count is
  // reported as 0 and gives 2.
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency() / 2), 2, 4);
}

// Being noreturn matters to Cat, which goes on to the next way of reading, or off its end, right
// after such calls.
[[noreturn]] void CatFailed(const std::string& name, bool readFailed, int error) {
  const std::string cause = package::ErrorText(error);
  if (readFailed) throw ToolError("файл «" + name + "» не прочитан из каталога: " + cause);
  throw ToolError("не удалось вывести файл «" + name + "»: " + cause);
}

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
  // WriteText may ask about the row first and open its text afterwards; the snapshot makes both
  // steps see the same state of the article.
  const db::ReadTransaction snapshot(*connection);
  WriteText(*connection, id, STDOUT_FILENO);
  return 0;
}

int Export(const Options& options, std::int64_t id, const std::string& directory,
           const std::vector<std::string>& names) {
  const auto connection = OpenCatalogue(options, "export");
  const db::ReadTransaction snapshot(*connection);
  const ArticleText text = ReadArticle(*connection, id);
  if (!names.empty()) return ExportNamed(*connection, id, text, directory, names);
  const fs::path target = TargetDirectory(directory);
  // Copied out of the catalogue before anything is saved, so a package that cannot be read ends
  // the command before the article's own files are written.
  const PackageCopy package = CopyPackage(*connection, id, target);
  const auto saved = SaveArticleFiles(id, text, package, target, save::EmptyFolder::Make);
  if (!saved) return 1;
  // An article without files is a full success and gets its own message in place of the report.
  if (package.size == 0) {
    WriteOut(save::NoFilesMessage(*saved) + "\n");
    return 0;
  }
  PrintLines(saved->report);
  return Accounted(id, *saved) ? 0 : 1;
}

int Cat(const Options& options, std::int64_t id, const std::string& name) {
  const auto connection = OpenCatalogue(options, "cat");
  const table::ParallelReaders readers(*connection, CatReaders());
  const std::unique_ptr<package::ByteSource> package = table::OpenStoredPackage(*connection, id);
  // Tries the short way through the name list first. If that finds nothing, FindNamed walks all
  // the headers, which also reaches entries past the list, and throws when the name matches none;
  // the search after it can therefore count on a chosen entry.
  std::optional<package::EntryHeader> entry = ListedEntry(*connection, id, *package, name);
  if (!entry) {
    const NamedEntries named = FindNamed(*connection, id, *package, {name});
    entry = *std::find_if(named.headers.entries.begin(), named.headers.entries.end(),
                          [&](const auto& header) { return named.choice.Holds(header.index); });
  }
  // A negative size marks a file whose data could not be read when it was attached, and that is an
  // error. An entry that merely has no bytes succeeds below with no output.
  if (entry->dataSize < 0) {
    throw ToolError("у файла «" + name + "» статьи " + std::to_string(id) +
                    " нет данных: его не удалось прочитать, когда его прикрепляли");
  }
  if (!entry->HasData()) return 0;
  const table::StreamOutcome streamed =
      table::StreamStoredBytes(readers, id, entry->data.offset, entry->data.size, STDOUT_FILENO);
  // NotInParts is no failure: it means the data has to be read the plain way, through
  // CopyEntryData. Any other result is final, so the bytes are not sent a second time after a
  // partial output.
  if (streamed.result != table::StreamResult::NotInParts) {
    if (streamed.result == table::StreamResult::Written) return 0;
    const bool readFailed = streamed.result == table::StreamResult::ReadFailed;
    CatFailed(name, readFailed, streamed.error);
  }
  const auto failure = package::CopyEntryData(entry->data, STDOUT_FILENO);
  if (!failure) return 0;
  CatFailed(name, failure->result == package::EntryResult::ReadFailed, failure->error);
}

int ExportAll(const Options& options, const std::string& directory) {
  const auto connection = OpenCatalogue(options, "export-all");
  const fs::path target = TargetDirectory(directory);
  const db::ReadTransaction snapshot(*connection);
  // The ids are gathered before the loop, which then runs its own queries for each article and can
  // tell how many remain if it has to stop. The snapshot keeps the list and the articles in
  // agreement.
  const std::vector<std::int64_t> ids = LiveArticleIds(*connection);
  ExportTally tally;
  bool first = true;
  for (std::size_t at = 0; at < ids.size(); ++at) {
    const std::int64_t id = ids[at];
    ++tally.articles;
    // Its own folder, so that articles of one title do not overwrite each other.
    const fs::path folder = target / std::to_string(id);
    // An existing folder is used again, so an export can be repeated into the same directory. Any
    // other failure costs this one article: it is counted in articles but not in whole, which
    // makes the final status 1.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      Warn("статья " + std::to_string(id) + " не сохранена: не удалось создать папку " +
           Quoted(folder) + ": " + SystemReason());
      continue;
    }
    try {
      const ArticleText text = ReadArticle(*connection, id);
      const PackageCopy package = CopyPackage(*connection, id, folder);
      // An article without files is told in the closing line alone.
      const bool withFiles = package.size != 0;
      if (withFiles) {
        // The heading is written before the save so that warnings about the article come after it.
        // The first one has no blank line before it, and later ones do.
        WriteOut((first ? "Статья " : "\nСтатья ") + std::to_string(id) + ":\n");
        first = false;
      }
      const auto saved = SaveArticleFiles(id, text, package, folder, save::EmptyFolder::Skip);
      if (!saved) {
        std::error_code ignored;
        fs::remove(folder, ignored);  // only when nothing was written into it
        continue;
      }
      if (saved->namesShortened) ++tally.shortened;
      // Counted as whole without asking Accounted, since there was no package that could have been
      // cut short.
      if (!withFiles) {
        ++tally.withoutFiles;
        ++tally.whole;
        continue;
      }
      PrintLines(saved->report);
      if (Accounted(id, *saved)) ++tally.whole;
    } catch (const std::exception& error) {
      // An exception that gets here is not about one article's output file, so the whole export
      // ends and the totals are given. For 10 ids and a stop at index 3 with 3 whole, 6 are left
      // after the failed one; with 2 whole, the remark about those named above is added.
      StoppedAt(*connection, id, error, folder);
      Warn("записаны целиком статей: " + std::to_string(tally.whole) + " из " +
           std::to_string(ids.size()) +
           (tally.whole < at ? " (все до неё, кроме названных выше)" : "") + "; статья " +
           std::to_string(id) + " и следующие за ней (" + std::to_string(ids.size() - at - 1) +
           ") не записаны");
      return 1;
    }
  }
  // Sets the closing line apart from the article reports, and is left out when none was printed.
  if (!first) WriteOut("\n");
  WriteOut(tally.Line());
  return tally.whole == tally.articles ? 0 : 1;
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
  // Backups are searched only once damage has been found, using the user's settings for where they
  // are kept.
  const auto backup =
      table::NewestGoodBackup(options.catalogue, nullptr, LoadUserSettings().backups);
  lines.push_back(backup ? "Последняя исправная резервная копия: " + table::Describe(*backup) + "."
                         : "Исправной резервной копии нет.");
  PrintLines(lines);
  return 1;
}

int Backup(const Options& options, const std::string& file) {
  RequireCatalogue(options, "backup");
  table::CatalogueBackup backup(options.catalogue);
  const CancelOnSignal cancel(backup);
  // A false result is told as an interrupted copy, which is what the signal handler brings about
  // through Cancel.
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

int KeptBackup(const Options& options) {
  RequireCatalogue(options, "backup");
  table::CatalogueBackup backup(options.catalogue, LoadUserSettings().backups);
  const CancelOnSignal cancel(backup);
  const table::BackupResult result = backup.MakeStartBackup();
  // No new copy being due, or the catalogue being unchanged, counts as success. The remaining
  // outcomes send their message to standard error with status 1. Every outcome is listed without a
  // default, so that a compiler can point out one added later.
  switch (result.outcome) {
    case table::BackupOutcome::Made:
    case table::BackupOutcome::Unchanged:
    case table::BackupOutcome::NotDue:
      WriteOut(result.message + "\n");
      return 0;
    case table::BackupOutcome::Off:
    case table::BackupOutcome::NoRoom:
    case table::BackupOutcome::Rejected:
    case table::BackupOutcome::Cancelled:
      break;
  }
  Warn(result.message);
  return 1;
}

int BackupSettings(const Options& options, const table::SettingsChange& change) {
  const fs::path file = table::UserSettingsFile();
  // With no change requested the command just prints the settings, and then a missing settings
  // path is shown in the lines and is no error.
  const bool changing = change.enabled || change.folder || change.keep;
  if (changing) {
    if (file.empty()) {
      throw ToolError("файл настроек не найти: не заданы ни XDG_CONFIG_HOME, ни HOME");
    }
    table::ChangeSettings(file, change);
  }
  // Loaded after the change has been written, so the lines show what the file now yields, together
  // with any notices about it.
  const table::LoadedSettings loaded = LoadUserSettings();
  std::vector<std::string> lines;
  if (changing) lines.push_back("Настройки записаны: " + Quoted(file) + ".");
  for (std::string& line : SettingsLines(loaded.backups)) lines.push_back(std::move(line));
  // A server keeps its own backups.
  if (db::Connection::FeaturesOf(options.catalogue).fileCare) {
    for (std::string& line : BackupLines(options, loaded.backups)) lines.push_back(std::move(line));
  }
  PrintLines(lines);
  return 0;
}

int Compact(const Options& options) {
  RequireCatalogue(options, "compact");
  const table::CompactResult result =
      table::CompactCatalogue(options.catalogue, options.busyTimeoutMs);
  std::string text =
      "Каталог сжат: было " + Size(result.before) + ", стало " + Size(result.after) + ".\n";
  // While another program is reading the log it stays at its size, so the user is told why the
  // files on disk may still look large.
  if (result.logKept) {
    text += "Журнал каталога сейчас читает другая программа; он сократится при следующей записи.\n";
  }
  WriteOut(text);
  return 0;
}

int ImportAccess(const Options&, const std::string& source, const std::string& catalogue,
                 const std::string& codePage) {
  // Covers the whole import. The handler only sets importStopped, and the callback given to
  // ImportAccessFile answers false from then on, so the stop happens where the import asks and not
  // inside the handler.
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

// velmora-package: builds, lists and unpacks Velmora's file packages outside the program.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "package/Entries.h"
#include "package/EntryWriter.h"
#include "package/FileIo.h"
#include "package/FilePackage.h"
#include "package/PackageFile.h"
#include "package/PackageReader.h"
#include "package/Sources.h"
#include "package/UniqueFd.h"
#include "version/VersionText.h"

namespace {

using velmora::package::UniqueFd;

// VersionText, HelpHint and UsageError get the program name from here, while PrintError and the
// usage text spell it out themselves, so a new name has to be entered in those places too.
constexpr char kProgram[] = "velmora-package";

constexpr std::string_view kUsage =
    "Использование: velmora-package КОМАНДА АРГУМЕНТ...\n"
    "Создаёт, показывает и распаковывает пакеты файлов, которые Velmora хранит со статьями.\n"
    "\n"
    "  velmora-package create ПАКЕТ [ИСТОЧНИК...]\n"
    "      Упаковывает источники в файл ПАКЕТ так, как их прикрепляет Velmora: ИСТОЧНИК,\n"
    "      оканчивающийся на '/', — дерево каталогов, любой другой — файл; источники\n"
    "      сортируются, и каждый берётся один раз. Печатает список имён, который Velmora\n"
    "      хранит со статьёй, по одному в строке, повторы — в виде File_<позиция>_<имя>.\n"
    "      Пакет, который не удалось записать целиком, удаляется.\n"
    "  velmora-package list ПАКЕТ\n"
    "      Печатает, что содержит пакет: метод, версию, число файлов и строку на файл.\n"
    "  velmora-package extract ПАКЕТ КАТАЛОГ [ИМЯ...]\n"
    "      Записывает каждый файл пакета в КАТАЛОГ (создаёт его, если нужно), восстанавливая\n"
    "      подкаталоги, и печатает те же строки, что list. Вне КАТАЛОГА ничего не пишется,\n"
    "      ссылки не проходятся, запись без данных не создаёт файла. Каждый пропущенный или\n"
    "      незаписанный файл назван в потоке ошибок, недописанный файл удаляется; когда на\n"
    "      диске нет места или файл больше допустимого, извлечение останавливается.\n"
    "      С именами записываются только названные файлы (имя — как в списке, который\n"
    "      печатает create, '/' вместо '\\' тоже годится) и печатаются только их строки;\n"
    "      имя, которому не отвечает ни один файл, — ошибка, и тогда не пишется ничего.\n"
    "\n"
    "  -h, --help      показать эту справку и выйти\n"
    "      --version   показать версию и выйти\n"
    "\n"
    "Код выхода: 0 — всё сделано; 1 — пакет повреждён или не прочитан, файл пропущен или не\n"
    "записан, или другая ошибка; 2 — неверный вызов.\n";

// Walk prints this line for a package of zero bytes, which counts as success and not as damage.
constexpr std::string_view kNoFiles = "Нет файлов!!!";

// A failure the user is told about on standard error.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by an entry step to end the walk of the package.
struct ExtractionStopped {};

// Reads errno itself, so call it right after the failed system call, before anything else can
// change that value.
std::string SystemMessage(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + velmora::package::ErrorText(errno);
}

// A failed write to standard output becomes a ToolError, so the tool ends with 1 even if its work
// on the package succeeded.
void WriteOut(std::string_view text) {
  if (!velmora::package::WriteAll(STDOUT_FILENO, text)) {
    throw ToolError("не удалось вывести текст: " + velmora::package::ErrorText(errno));
  }
}

// One line on standard error; stored names in it go byte for byte, a zero byte included.
void PrintError(std::string_view text) {
  std::string line = "velmora-package: ";
  line.append(text).push_back('\n');
  // The length is passed explicitly because a %s format would cut the line at a zero byte.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void PrintLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  WriteOut(text);
}

// Owns the descriptor that FdSource is later given as a plain number, so it has to stay alive
// until the reading is over.
struct PackageFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Type and size are taken from the open descriptor and not from the path, so they belong to the
// very file that is read afterwards.
PackageFile OpenPackageFile(const std::string& path) {
  PackageFile file{UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0};
  struct stat st {};
  // The short circuit keeps fstat away from a bad descriptor, so errno still belongs to whichever
  // of the two calls failed.
  if (!file.fd.Valid() || ::fstat(file.fd.Get(), &st) != 0) {
    throw ToolError(SystemMessage("не удалось открыть пакет", path));
  }
  // A directory can be opened with O_RDONLY without an error, so it is turned away here and not by
  // the open above.
  if (!S_ISREG(st.st_mode)) {
    throw ToolError("пакет " + path + " не обычный файл");
  }
  file.size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

// Sources are collected before the package is opened, so an exception while collecting leaves an
// existing package as it was; O_TRUNC empties it only after that.
int Create(const std::string& packagePath, const std::vector<std::string>& sources) {
  velmora::package::NoProgress progress;
  auto entries =
      velmora::package::CollectEntries(velmora::package::SortedUniqueSources(sources), progress);
  UniqueFd fd(::open(packagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) {
    throw ToolError(SystemMessage("не удалось создать пакет", packagePath));
  }
  // From here on the old content is gone and the new one is incomplete, so both handlers remove
  // the file before they pass the failure on.
  try {
    velmora::package::WriteFilePackage(fd.Get(), entries.storedNames, entries.sourcePaths);
    // Closed here so that a late write error is not lost.
    if (::close(fd.Release()) != 0 && errno != EINTR) {
      // EINTR does not count as a failure, since Linux has released the descriptor by then and
      // closing it again could hit another one. This throw lands in the handler just below, like
      // an error from the writing itself.
      throw velmora::package::PackageWriteError(errno);
    }
  } catch (const velmora::package::PackageWriteError& error) {
    ::unlink(packagePath.c_str());
    // The cause is carried in the exception, so a change of errno by unlink does not matter.
    throw ToolError("пакет " + packagePath +
                    " не записан: " + velmora::package::ErrorText(error.Error()));
  } catch (const std::exception&) {
    ::unlink(packagePath.c_str());
    throw;
  }
  // Has to follow the writing, or the File_ forms would be stored in the package. Two entries
  // named a.txt stay that way in the file and are printed as a.txt and File_1_a.txt, where 1 is
  // the zero-based position.
  velmora::package::RenameDuplicates(entries.storedNames);
  PrintLines(entries.storedNames);
  return 0;
}

// Walks the package, handing each entry to entryStep, and prints the report; false when the
// package is damaged or cannot be read, or an entry step stopped the walk.
bool Walk(const std::string& packagePath, const PackageFile& package,
          const velmora::package::FileEntryStepFunction& entryStep) {
  // Handled before any reading, so no header is asked for. The entry step never runs; ExtractAll
  // has made its folder by then and leaves it without new files.
  if (package.size == 0) {
    PrintLines({std::string(kNoFiles)});
    return true;
  }
  // Declared outside the try so that the lines gathered before a stop can still be printed in the
  // handler.
  std::vector<std::string> report;
  velmora::package::FdSource source(package.fd.Get(), package.size);
  velmora::package::PackageFileCursor cursor(source);
  velmora::package::PackageEnd end{};
  try {
    end = velmora::package::ReadFilePackage(cursor, report, entryStep);
  } catch (const ExtractionStopped&) {
    PrintLines(report);
    PrintError("извлечение остановлено, остальные файлы не записаны");
    return false;
  }
  // Comes before the verdict, so a damaged or unreadable package still shows what was read of it.
  PrintLines(report);
  switch (end) {
    case velmora::package::PackageEnd::Whole:
      return true;
    case velmora::package::PackageEnd::Damaged:
      PrintError("пакет " + packagePath + " повреждён");
      return false;
    case velmora::package::PackageEnd::ReadFailed:
      PrintError("пакет " + packagePath +
                 " не прочитан: " + velmora::package::ErrorText(cursor.ReadError()));
      return false;
  }
  // Reached only by a value that no case names, and counted as a failure.
  return false;
}

int List(const std::string& packagePath) {
  // The temporary PackageFile lives until the end of this full expression, so the descriptor stays
  // open for the whole walk. The empty entry step makes this the same walk as in ExtractAll,
  // without the writing.
  const bool whole = Walk(packagePath, OpenPackageFile(packagePath),
                          [](const std::string&, const velmora::package::FileSpan*) {});
  return whole ? 0 : 1;
}

// The folder the entries go into, made when missing, with a writer confined to it.
std::unique_ptr<velmora::package::EntryWriter> OpenTarget(const std::string& dir) {
  // mkdir makes only the last part of the path, so a missing parent ends the command here. EEXIST
  // is accepted so that an existing folder can be used.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    throw ToolError(SystemMessage("не удалось создать каталог", dir));
  }
  // The directory named here is the user's own choice, links in its path included.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(dir.c_str(), nullptr),
                                                             &std::free);
  // Given a null buffer, realpath returns memory from malloc, hence the std::free deleter. A null
  // result means the path could not be resolved.
  if (!resolved) {
    throw ToolError(SystemMessage("не удалось открыть каталог", dir));
  }
  auto writer = std::make_unique<velmora::package::EntryWriter>(resolved.get());
  if (!writer->FolderOpen()) {
    throw ToolError(SystemMessage("не удалось открыть каталог", dir));
  }
  return writer;
}

// Writes one entry; false when it was not done, said on standard error.
bool WriteEntry(velmora::package::EntryWriter& writer, const std::string& name,
                const velmora::package::FileSpan* data) {
  const velmora::package::EntryOutcome outcome = writer.CopyEntryStep(name, data);
  if (const auto line = velmora::package::EntryReportLine(name, outcome)) {
    PrintError(*line);
  }
  // Tested after the report, so the user reads the cause before the general message about the
  // stop. An entry that is merely skipped does not throw: the function returns false and the
  // caller goes on to the next one.
  if (outcome.StopsWriting()) {
    throw ExtractionStopped();
  }
  return outcome.Done();
}

// Opens the package before making the folder, so a package that cannot be opened leaves no new
// folder behind. The result is 0 only if the package is whole and no entry was refused.
int ExtractAll(const std::string& packagePath, const std::string& dir) {
  const PackageFile package = OpenPackageFile(packagePath);
  const auto writer = OpenTarget(dir);
  bool allDone = true;
  const bool whole = Walk(packagePath, package,
                          [&](const std::string& name, const velmora::package::FileSpan* data) {
                            // WriteEntry has to stand to the left of &&: with allDone first, one
                            // skipped entry would keep all later ones from being written.
                            allDone = WriteEntry(*writer, name, data) && allDone;
                          });
  return whole && allDone ? 0 : 1;
}

// Turns x and y into «x», «y». The quotes make even an empty name add text, so testing joined for
// emptiness reliably finds the first one.
std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "«" : ", «") + name + "»";
  return joined;
}

// Only the named entries: their headers are found first, so that a name matching nothing stops
// the command before anything is written.
int ExtractNamed(const std::string& packagePath, const std::string& dir,
                 const std::vector<std::string>& names) {
  const PackageFile package = OpenPackageFile(packagePath);
  velmora::package::FdSource source(package.fd.Get(), package.size);
  const velmora::package::EntryHeaders headers = velmora::package::ReadEntryHeaders(source);
  std::vector<std::string> listNames;
  for (const auto& entry : headers.entries) listNames.push_back(entry.storedName);
  velmora::package::RenameDuplicates(listNames);
  const velmora::package::ChosenEntries choice = velmora::package::ChooseEntries(listNames, names);
  const bool whole = headers.end == velmora::package::PackageEnd::Whole;
  // Thrown before OpenTarget, so not even the folder is made. If the headers ended early, the
  // message speaks of the part that was read, since the name might stand further on.
  if (!choice.unmatched.empty()) {
    throw ToolError((whole ? "в пакете " : "в прочитанной части пакета ") + packagePath +
                    " нет файлов " + JoinedNames(choice.unmatched));
  }
  const auto writer = OpenTarget(dir);
  bool allDone = true;
  std::vector<std::string> lines;
  try {
    for (const auto& entry : headers.entries) {
      // The loop follows the package and not the arguments, so entries are written and listed in
      // stored order.
      if (!choice.Holds(entry.index)) continue;
      // Added before the write, so the entry that stops the extraction is listed too. The index
      // counts from zero: index 2 is printed as 3.
      lines.push_back(std::to_string(entry.index + 1) + ": [" + entry.storedName + "]");
      allDone =
          WriteEntry(*writer, entry.storedName, entry.HasData() ? &entry.data : nullptr) && allDone;
    }
  } catch (const ExtractionStopped&) {
    PrintLines(lines);
    PrintError("извлечение остановлено, остальные файлы не записаны");
    return 1;
  }
  PrintLines(lines);
  // Chosen entries found ahead of the damage have been written by now, but the command still ends
  // with 1.
  if (!whole) {
    PrintError("пакет " + packagePath +
               (headers.end == velmora::package::PackageEnd::Damaged
                    ? " повреждён"
                    : " не прочитан: " + velmora::package::ErrorText(headers.readError)));
  }
  return whole && allDone ? 0 : 1;
}

// A C string is enough here, because command-line words cannot contain a zero byte, unlike the
// stored names that reach PrintError.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, message.c_str(),
               velmora::HelpHint(kProgram).c_str());
  return 2;
}

// Valid calls are matched first by command and argument count; what falls through is sorted into
// usage errors. So list with two paths fails its own test and ends at the message about the number
// of arguments.
int Run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  // Further words after a help or version option are ignored, as no count is checked.
  if (command == "--help" || command == "-h" || command == "help") {
    WriteOut(kUsage);
    return 0;
  }
  if (command == "--version") {
    WriteOut(velmora::VersionText(kProgram));
    return 0;
  }
  if (command == "create" && args.size() >= 2) {
    // With only the package given, the list of sources is empty and Create still runs.
    return Create(args[1], {args.begin() + 2, args.end()});
  }
  if (command == "list" && args.size() == 2) {
    return List(args[1]);
  }
  if (command == "extract" && args.size() == 3) {
    return ExtractAll(args[1], args[2]);
  }
  if (command == "extract" && args.size() > 3) {
    return ExtractNamed(args[1], args[2], {args.begin() + 3, args.end()});
  }
  // An empty string as first argument ends up here as well, just like no argument.
  if (command.empty()) return UsageError("не указана команда");
  if (command == "create" || command == "list" || command == "extract") {
    return UsageError("неверное число аргументов команды «" + command + "»");
  }
  if (command.starts_with('-')) return UsageError("неизвестный параметр «" + command + "»");
  return UsageError("неизвестная команда «" + command + "»");
}

}  // namespace

// Every std::exception becomes one line and status 1; status 2 comes from UsageError alone.
// ExtractionStopped does not derive from std::exception, so Walk and ExtractNamed have to catch it
// themselves.
int main(int argc, char** argv) {
  // A write over the file-size limit then fails with EFBIG, which is reported and cleaned up,
  // instead of ending the tool half way.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return Run({argv + 1, argv + argc});
  } catch (const std::exception& error) {
    PrintError(error.what());
    return 1;
  }
}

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
    "  velmora-package extract ПАКЕТ КАТАЛОГ\n"
    "      Записывает каждый файл пакета в КАТАЛОГ (создаёт его, если нужно), восстанавливая\n"
    "      подкаталоги, и печатает те же строки, что list. Вне КАТАЛОГА ничего не пишется,\n"
    "      ссылки не проходятся, запись без данных не создаёт файла. Каждый пропущенный или\n"
    "      незаписанный файл назван в потоке ошибок, недописанный файл удаляется; когда на\n"
    "      диске нет места или файл больше допустимого, извлечение останавливается.\n"
    "\n"
    "  -h, --help      показать эту справку и выйти\n"
    "      --version   показать версию и выйти\n"
    "\n"
    "Код выхода: 0 — всё сделано; 1 — пакет повреждён или не прочитан, файл пропущен или не\n"
    "записан, или другая ошибка; 2 — неверный вызов.\n";

constexpr std::string_view kNoFiles = "Нет файлов!!!";

// A failure the user is told about on standard error.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by an entry step to end the walk of the package.
struct ExtractionStopped {};

std::string SystemMessage(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + velmora::package::ErrorText(errno);
}

void WriteOut(std::string_view text) {
  if (!velmora::package::WriteAll(STDOUT_FILENO, text)) {
    throw ToolError("не удалось вывести текст: " + velmora::package::ErrorText(errno));
  }
}

// One line on standard error; stored names in it go byte for byte, a zero byte included.
void PrintError(std::string_view text) {
  std::string line = "velmora-package: ";
  line.append(text).push_back('\n');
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

struct PackageFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

PackageFile OpenPackageFile(const std::string& path) {
  PackageFile file{UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0};
  struct stat st {};
  if (!file.fd.Valid() || ::fstat(file.fd.Get(), &st) != 0) {
    throw ToolError(SystemMessage("не удалось открыть пакет", path));
  }
  if (!S_ISREG(st.st_mode)) {
    throw ToolError("пакет " + path + " не обычный файл");
  }
  file.size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

int Create(const std::string& packagePath, const std::vector<std::string>& sources) {
  velmora::package::NoProgress progress;
  auto entries =
      velmora::package::CollectEntries(velmora::package::SortedUniqueSources(sources), progress);
  UniqueFd fd(::open(packagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) {
    throw ToolError(SystemMessage("не удалось создать пакет", packagePath));
  }
  try {
    velmora::package::WriteFilePackage(fd.Get(), entries.storedNames, entries.sourcePaths);
    // Closed here so that a late write error is not lost.
    if (::close(fd.Release()) != 0 && errno != EINTR) {
      throw velmora::package::PackageWriteError(errno);
    }
  } catch (const velmora::package::PackageWriteError& error) {
    ::unlink(packagePath.c_str());
    throw ToolError("пакет " + packagePath +
                    " не записан: " + velmora::package::ErrorText(error.Error()));
  } catch (const std::exception&) {
    ::unlink(packagePath.c_str());
    throw;
  }
  velmora::package::RenameDuplicates(entries.storedNames);
  PrintLines(entries.storedNames);
  return 0;
}

// Walks the package, handing each entry to entryStep, and prints the report; false when the
// package is damaged or cannot be read, or an entry step stopped the walk.
bool Walk(const std::string& packagePath, const PackageFile& package,
          const velmora::package::FileEntryStepFunction& entryStep) {
  if (package.size == 0) {
    PrintLines({std::string(kNoFiles)});
    return true;
  }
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
  return false;
}

int List(const std::string& packagePath) {
  const bool whole = Walk(packagePath, OpenPackageFile(packagePath),
                          [](const std::string&, const velmora::package::FileSpan*) {});
  return whole ? 0 : 1;
}

int Extract(const std::string& packagePath, const std::string& dir) {
  const PackageFile package = OpenPackageFile(packagePath);
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    throw ToolError(SystemMessage("не удалось создать каталог", dir));
  }
  // The directory named here is the user's own choice, links in its path included.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(dir.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    throw ToolError(SystemMessage("не удалось открыть каталог", dir));
  }
  velmora::package::EntryWriter writer(resolved.get());
  if (!writer.FolderOpen()) {
    throw ToolError(SystemMessage("не удалось открыть каталог", dir));
  }
  bool allDone = true;
  const bool whole = Walk(
      packagePath, package, [&](const std::string& name, const velmora::package::FileSpan* data) {
        const velmora::package::EntryOutcome outcome = writer.CopyEntryStep(name, data);
        if (const auto line = velmora::package::EntryReportLine(name, outcome)) {
          PrintError(*line);
          allDone = false;
        }
        if (outcome.StopsWriting()) {
          throw ExtractionStopped();
        }
      });
  return whole && allDone ? 0 : 1;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, message.c_str(),
               velmora::HelpHint(kProgram).c_str());
  return 2;
}

int Run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    WriteOut(kUsage);
    return 0;
  }
  if (command == "--version") {
    WriteOut(velmora::VersionText(kProgram));
    return 0;
  }
  if (command == "create" && args.size() >= 2) {
    return Create(args[1], {args.begin() + 2, args.end()});
  }
  if (command == "list" && args.size() == 2) {
    return List(args[1]);
  }
  if (command == "extract" && args.size() == 3) {
    return Extract(args[1], args[2]);
  }
  if (command.empty()) return UsageError("не указана команда");
  if (command == "create" || command == "list" || command == "extract") {
    return UsageError("неверное число аргументов команды «" + command + "»");
  }
  if (command.starts_with('-')) return UsageError("неизвестный параметр «" + command + "»");
  return UsageError("неизвестная команда «" + command + "»");
}

}  // namespace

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

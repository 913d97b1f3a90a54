// velmora-package: builds, lists and unpacks Velmora's file packages outside the program.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "package/EntryWriter.h"
#include "package/FileIo.h"
#include "package/PackageFile.h"
#include "package/PackageReader.h"
#include "package/Sources.h"
#include "package/UniqueFd.h"
#include "version/VersionText.h"

namespace {

using velmora::package::UniqueFd;

constexpr char kProgram[] = "velmora-package";

constexpr std::string_view kHelp =
    "Использование: velmora-package КОМАНДА АРГУМЕНТ...\n"
    "Создаёт, показывает и распаковывает пакеты файлов, которые Velmora хранит со статьями.\n"
    "\n"
    "  velmora-package create ПАКЕТ [ИСТОЧНИК...]\n"
    "      Упаковывает источники в файл ПАКЕТ так же, как Velmora прикрепляет их к статье:\n"
    "      ИСТОЧНИК, оканчивающийся на «/», — дерево папок, любой другой — файл; источники\n"
    "      сортируются, и каждый берётся один раз. Выводит список имён, который Velmora\n"
    "      хранит со статьёй, по одному в строке; повторы имён — в виде File_<позиция>_<имя>.\n"
    "  velmora-package list ПАКЕТ\n"
    "      Показывает, что лежит в пакете: метод, версию, число файлов и по строке на файл.\n"
    "  velmora-package extract ПАКЕТ ПАПКА\n"
    "      Записывает все файлы пакета в ПАПКУ (создаёт её, если её нет), восстанавливая\n"
    "      их папки, и выводит те же строки, что list. Ничего не пишется вне ПАПКИ и через\n"
    "      символические ссылки; запись без данных не создаёт файла.\n"
    "\n"
    "  -h, --help      показать эту справку и выйти\n"
    "      --version   показать версию и выйти\n";

constexpr std::string_view kNoFiles = "Нет файлов!!!";

// A failure the user is told about on standard error.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string SystemMessage(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

void WriteOut(std::string_view text) {
  if (!velmora::package::WriteAll(STDOUT_FILENO, text)) {
    throw ToolError(std::string("не удалось записать вывод: ") + std::strerror(errno));
  }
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
    throw ToolError("пакет " + path + " — не обычный файл");
  }
  file.size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

bool Damaged(const std::vector<std::string>& report) {
  return !report.empty() && report.back().starts_with("Пакет повреждён");
}

int Create(const std::string& packagePath, const std::vector<std::string>& sources) {
  velmora::package::NoProgress progress;
  auto entries =
      velmora::package::CollectEntries(velmora::package::SortedUniqueSources(sources), progress);
  const UniqueFd fd(::open(packagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) {
    throw ToolError(SystemMessage("не удалось создать пакет", packagePath));
  }
  try {
    velmora::package::WriteFilePackage(fd.Get(), entries.storedNames, entries.sourcePaths);
  } catch (const std::exception&) {
    ::unlink(packagePath.c_str());
    throw;
  }
  velmora::package::RenameDuplicates(entries.storedNames);
  PrintLines(entries.storedNames);
  return 0;
}

// Walks the package into report, handing each entry to entryStep; 1 when it is damaged.
int Walk(const std::string& packagePath, const PackageFile& package,
         const velmora::package::FileEntryStepFunction& entryStep) {
  if (package.size == 0) {
    PrintLines({std::string(kNoFiles)});
    return 0;
  }
  std::vector<std::string> report;
  velmora::package::PackageFileCursor cursor(package.fd.Get(), package.size);
  velmora::package::ReadFilePackage(cursor, report, entryStep);
  PrintLines(report);
  if (Damaged(report)) {
    std::fprintf(stderr, "velmora-package: пакет %s повреждён\n", packagePath.c_str());
    return 1;
  }
  return 0;
}

int List(const std::string& packagePath) {
  return Walk(packagePath, OpenPackageFile(packagePath),
              [](const std::string&, const velmora::package::FileSpan*) {});
}

int Extract(const std::string& packagePath, const std::string& dir) {
  const PackageFile package = OpenPackageFile(packagePath);
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    throw ToolError(SystemMessage("не удалось создать папку", dir));
  }
  // The directory named here is the user's own choice, links in its path included.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(dir.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    throw ToolError(SystemMessage("не удалось открыть папку", dir));
  }
  velmora::package::EntryWriter writer(resolved.get());
  if (!writer.FolderOpen()) {
    throw ToolError(SystemMessage("не удалось открыть папку", dir));
  }
  return Walk(packagePath, package,
              [&](const std::string& name, const velmora::package::FileSpan* data) {
                writer.CopyEntryStep(name, data);
              });
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, message.c_str(),
               velmora::HelpHint(kProgram).c_str());
  return 2;
}

int Run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    WriteOut(kHelp);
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
  try {
    return Run({argv + 1, argv + argc});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora-package: %s\n", error.what());
    return 1;
  }
}

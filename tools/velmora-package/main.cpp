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

namespace {

using velmora::package::UniqueFd;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  velmora-package create PACKAGE [SOURCE...]\n"
    "      Packs the sources into the file PACKAGE as Velmora attaches them: a SOURCE ending\n"
    "      in '/' is a directory tree, any other a file; the sources are sorted and each is\n"
    "      taken once. Prints the name list Velmora keeps with the article, one per line,\n"
    "      later duplicates as File_<position>_<name>.\n"
    "  velmora-package list PACKAGE\n"
    "      Prints what the package holds: method, version, file count and one line per file.\n"
    "  velmora-package extract PACKAGE DIR\n"
    "      Writes every file of the package below DIR (created if missing), rebuilding its\n"
    "      directories, and prints the same lines as list. Nothing is written outside DIR and\n"
    "      no link is written through; an entry without data creates no file.\n"
    "  velmora-package --help\n"
    "      Shows this text.\n";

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
    throw ToolError(std::string("cannot write the output: ") + std::strerror(errno));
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
    throw ToolError(SystemMessage("cannot open the package", path));
  }
  if (!S_ISREG(st.st_mode)) {
    throw ToolError("the package " + path + " is not a regular file");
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
    throw ToolError(SystemMessage("cannot create the package", packagePath));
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
    std::fprintf(stderr, "velmora-package: the package %s is damaged\n", packagePath.c_str());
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
    throw ToolError(SystemMessage("cannot create the directory", dir));
  }
  // The directory named here is the user's own choice, links in its path included.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(dir.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    throw ToolError(SystemMessage("cannot open the directory", dir));
  }
  velmora::package::EntryWriter writer(resolved.get());
  if (!writer.FolderOpen()) {
    throw ToolError(SystemMessage("cannot open the directory", dir));
  }
  return Walk(packagePath, package,
              [&](const std::string& name, const velmora::package::FileSpan* data) {
                writer.CopyEntryStep(name, data);
              });
}

int Run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    WriteOut(kUsage);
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
  std::fprintf(stderr, "velmora-package: %s\n%.*s",
               command.empty() ? "a command is missing"
               : (command == "create" || command == "list" || command == "extract")
                   ? "wrong number of arguments"
                   : "unknown command",
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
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

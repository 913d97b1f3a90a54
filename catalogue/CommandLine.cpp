/*
 * Turns the command line into a Launch, either a catalogue to open or a text and status to end
 * with, and works out where the user's own catalogue lives. ParseCommandLine decides without
 * touching the disk; UserCatalogue derives the path from the folders it is given, and
 * CreateCatalogueFolder makes the folders as a separate step.
 */
#include "catalogue/CommandLine.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/text/Message.h"
#include "table/ArticleTable.h"
#include "version/VersionText.h"

namespace velmora::catalogue {
namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "velmora";

constexpr std::string_view kHelp =
    "Использование: velmora [ПАРАМЕТР]... [ФАЙЛ]\n"
    "Velmora — каталог статей: заголовки, тексты и прикреплённые к статьям файлы\n"
    "хранятся в одном файле каталога.\n"
    "\n"
    "Открывает каталог ФАЙЛ; без ФАЙЛА — items.mdb в текущей папке. Если файла\n"
    "каталога нет, Velmora предлагает создать пустой.\n"
    "\n"
    "Общий для нескольких компьютеров каталог хранится на сервере PostgreSQL: вместо\n"
    "ФАЙЛА укажите адрес postgresql://СЕРВЕР/БАЗА или service=ИМЯ (пароль берётся\n"
    "из ~/.pgpass или спрашивается в окне).\n"
    "\n"
    "      --user-catalogue  открыть каталог пользователя\n"
    "                        $XDG_DATA_HOME/velmora/items.mdb (по умолчанию\n"
    "                        ~/.local/share/velmora/items.mdb), создав без вопроса\n"
    "                        его папку и сам каталог, если их нет\n"
    "  -h, --help            показать эту справку и выйти\n"
    "      --version         показать версию и выйти\n";

Finish UsageError(const std::string& message) {
  return {std::string(kProgram) + ": " + message + "\n" + HelpHint(kProgram), 2};
}

}  // namespace

// Help and version answer as soon as they are met, so --help --bad shows the help while --bad
// --help is an error. Files are counted after the whole line is read, so a b --help shows the help
// as well.
Launch ParseCommandLine(const std::vector<std::string>& args, const UserFolders& folders) {
  bool userCatalogue = false;
  bool optionsEnded = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    // A lone - is a file name, and after -- so is anything else: -- -x opens a file called -x. An
    // empty argument lands here too and is refused further down.
    if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      return Finish{std::string(kHelp), 0};
    } else if (arg == "--version") {
      return Finish{VersionText(kProgram), 0};
    } else if (arg == "--user-catalogue") {
      userCatalogue = true;
    } else {
      return UsageError("неизвестный параметр «" + arg + "»");
    }
  }
  if (files.size() > 1) {
    return UsageError("лишний аргумент «" + files[1] + "»: можно открыть только один каталог");
  }
  if (!files.empty() && files.front().empty()) {
    return UsageError("пустое имя файла каталога");
  }
  if (userCatalogue && !files.empty()) {
    return UsageError("укажите либо ФАЙЛ, либо --user-catalogue");
  }
  if (userCatalogue) {
    fs::path file = UserCatalogue(folders);
    if (file.empty()) {
      return Finish{std::string(kProgram) +
                        ": не найти папку данных пользователя: не заданы ни XDG_DATA_HOME, "
                        "ни HOME\n",
                    1};
    }
    return OpenCatalogue{std::move(file), true};
  }
  return OpenCatalogue{files.empty() ? fs::path(table::kDatabaseFile) : fs::path(files.front()),
                       false};
}

fs::path UserCatalogue(const UserFolders& folders) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  fs::path data(folders.xdgDataHome);
  // An unset variable gives an empty path, which is not absolute either, so both cases fall back
  // to HOME.
  if (!data.is_absolute()) {
    if (folders.home.empty()) return {};
    data = fs::path(folders.home) / ".local/share";
  }
  return data / "velmora" / table::kDatabaseFile;
}

void CreateCatalogueFolder(const fs::path& file) {
  const fs::path folder = file.parent_path();
  std::error_code ignored;
  if (folder.empty() || fs::is_directory(folder, ignored)) return;
  // mkdir makes one level, so the parents come first: for /a/b/c/file with /a present, /a/b is
  // made and then /a/b/c.
  CreateCatalogueFolder(folder);
  // 0700, as the XDG rules ask: the catalogue is personal.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Kept at once, because the directory test below may change errno.
    const int error = errno;
    // EEXIST with a directory in place means another process made it in between, which is fine;
    // with something else in place the message gives ENOTDIR as the reason.
    if (error != EEXIST || !fs::is_directory(folder, ignored)) {
      throw std::runtime_error(text::Message(
          QCoreApplication::translate("CommandLine", "Не удалось создать папку %1: %2"),
          {folder.string(), std::strerror(error == EEXIST ? ENOTDIR : error)}));
    }
  }
}

}  // namespace velmora::catalogue

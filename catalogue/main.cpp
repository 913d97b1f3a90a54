#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <variant>

#include "catalogue/CommandLine.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "platform/ui/Guarded.h"
#include "table/ArticleTable.h"

namespace {

namespace catalogue = velmora::catalogue;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

catalogue::UserFolders FromEnvironment() {
  catalogue::UserFolders folders{Variable("XDG_DATA_HOME"), Variable("HOME")};
  // A login sets HOME; `env -i` or a service may not.
  if (folders.home.empty()) {
    if (const passwd* user = ::getpwuid(::getuid())) folders.home = user->pw_dir;
  }
  return folders;
}

// Until the catalogue window takes the catalogue's path it opens items.mdb in the working
// directory, so Velmora goes where the catalogue is.
void EnterCatalogueFolder(const std::filesystem::path& file) {
  if (file.filename() != catalogue::kDatabaseFile) {
    throw std::runtime_error("Эта версия Velmora открывает только файлы каталога с именем " +
                             std::string(catalogue::kDatabaseFile) + ".");
  }
  if (file.has_parent_path() && ::chdir(file.parent_path().c_str()) != 0) {
    throw std::runtime_error("Не удалось открыть папку " + file.parent_path().string() + ": " +
                             std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const catalogue::Launch launch =
      catalogue::ParseCommandLine({argv + 1, argv + argc}, FromEnvironment());
  if (const auto* finish = std::get_if<catalogue::Finish>(&launch)) {
    std::fputs(finish->text.c_str(), finish->status == 0 ? stdout : stderr);
    return finish->status;
  }
  const auto& open = std::get<catalogue::OpenCatalogue>(launch);

  // The command line is Velmora's alone: Qt reads no options from it.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.velmora.Velmora")));
  velmora::ui::RunGuarded([&open] {
    if (open.userCatalogue) catalogue::CreateCatalogueFolder(open.file);
    EnterCatalogueFolder(open.file);  // becomes TForm1's argument
    const VelmoraWindows windows;
    windows.Form1().show();
    QApplication::exec();
  });
  return 0;
}

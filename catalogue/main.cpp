#include <QApplication>
#include <QIcon>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include "catalogue/CommandLine.h"
#include "catalogue/TForm1.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Translations.h"
#include "platform/ui/WindowSlot.h"
#include "table/ArticleTable.h"
#include "table/BackupSettings.h"

namespace {

namespace catalogue = velmora::catalogue;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

catalogue::UserFolders FromEnvironment() {
  return {Variable("XDG_DATA_HOME"), velmora::table::UserHome()};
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
  const velmora::ui::Translations translations;
  QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.velmora.Velmora")));
  // A save past a file-size limit fails that file; it must not end the program.
  std::signal(SIGXFSZ, SIG_IGN);
  const bool ran = velmora::ui::RunGuarded([&open] {
    if (open.userCatalogue) catalogue::CreateCatalogueFolder(open.file);
    const velmora::ui::WindowSlot slot;
    // The menu entry's catalogue is the user's own: made at once, never asked for.
    TForm1 window(open.file, open.userCatalogue ? velmora::table::MissingFile::Create
                                                : velmora::table::MissingFile::Offer);
    // Nothing to show when the user declined to create the catalogue.
    if (!window.OpenCatalogue()) return;
    slot.Place(window);
    window.show();
    window.StartCatalogueCare(velmora::table::LoadSettings(velmora::table::UserSettingsFile()));
    QApplication::exec();
  });
  // What stopped it was shown in the error box; the exit status says so too.
  return ran ? 0 : 1;
}

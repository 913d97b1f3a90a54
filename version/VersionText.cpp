/*
 * Builds the --version text and the hint shown after a wrong call, both ending in a newline so
 * that callers can print them unchanged.
 */
#include "version/VersionText.h"

#include "version/Version.h"

namespace velmora {

std::string VersionText(std::string_view program) {
  // The view becomes a std::string first so that operator+ can join it.
  return std::string(program) + " " + kVersion +
         "\n"
         "© 2026 Разработчики Velmora.\n"
         "Лицензия GPL-3.0-or-later: GNU GPL версии 3 или более поздней\n"
         "<https://www.gnu.org/licenses/gpl.html>.\n"
         "Это свободная программа: её можно изменять и распространять.\n"
         "Гарантий нет в той мере, в какой это допускает закон.\n";
}

std::string HelpHint(std::string_view program) {
  return "По команде «" + std::string(program) + " --help» можно получить справку.\n";
}

}  // namespace velmora

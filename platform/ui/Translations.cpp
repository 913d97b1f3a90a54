#include "platform/ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace velmora::ui {

bool SpeaksEnglish(const QStringList& uiLanguages) {
  return !uiLanguages.isEmpty() && QLocale(uiLanguages.front()).language() == QLocale::English;
}

Translations::Translations(const QLocale& locale) : english_(SpeaksEnglish(locale.uiLanguages())) {
  if (english_ && velmora_.load(QStringLiteral(":/i18n/velmora_en.qm"))) {
    QCoreApplication::installTranslator(&velmora_);
  }
  // Qt's own dialogs (font, colour, file choice) speak the language of the rest of Velmora.
  if (qt_.load(QLocale(english_ ? QLocale::English : QLocale::Russian), QStringLiteral("qtbase"),
               QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&qt_);
  }
}

}  // namespace velmora::ui

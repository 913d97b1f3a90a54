#pragma once

#include <QLocale>
#include <QStringList>
#include <QTranslator>

namespace velmora::ui {

// True when the first of the user's interface languages (QLocale::uiLanguages) is English.
bool SpeaksEnglish(const QStringList& uiLanguages);

// Installs the texts of the locale's interface language for its lifetime: Velmora's English
// translation and Qt's English texts for English, else Qt's Russian texts with Velmora's own
// Russian ones. Needs the application object.
class Translations {
 public:
  explicit Translations(const QLocale& locale = QLocale::system());
  Translations(const Translations&) = delete;
  Translations& operator=(const Translations&) = delete;

  bool English() const { return english_; }

 private:
  // Each removes itself from the application when destroyed.
  QTranslator velmora_;
  QTranslator qt_;
  bool english_;
};

}  // namespace velmora::ui

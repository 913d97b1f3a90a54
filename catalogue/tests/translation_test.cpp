#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>
#include <fstream>

#include "attach/TForm3.h"
#include "attach/TForm4.h"
#include "catalogue/tests/CatalogueWindowTest.h"
#include "platform/engine/EngineError.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Translations.h"
#include "table/SqliteFile.h"

using velmora::testing::PromptKind;
using velmora::ui::SpeaksEnglish;
using velmora::ui::Translations;

namespace {

TEST(SpeaksEnglish, TheFirstInterfaceLanguageDecides) {
  const struct {
    QStringList languages;
    bool english;
  } cases[] = {
      {{"en-US", "en"}, true},     {{"en-GB"}, true}, {{"en"}, true}, {{"ru-RU", "ru"}, false},
      {{"de-DE", "en-US"}, false}, {{"C"}, false},    {{}, false},
  };
  for (const auto& [languages, english] : cases) {
    EXPECT_EQ(SpeaksEnglish(languages), english) << languages.join(u',').toStdString();
  }
  EXPECT_FALSE(SpeaksEnglish(QLocale::c().uiLanguages()));
  EXPECT_TRUE(SpeaksEnglish(QLocale(QLocale::English, QLocale::UnitedKingdom).uiLanguages()));
  EXPECT_FALSE(SpeaksEnglish(QLocale(QLocale::Russian).uiLanguages()));
}

// What the windows say, read from the real widgets.
struct WindowTexts {
  QString caption;
  QString articlesTab;
  QString binTab;
  QString addButton;
  QString titleHeading;
  QString searchButton;
  QString pickerCaption;
  QString pickerAdd;
  QString pickerCancel;
  QString findCaption;
  QString deleteQuestion;
};

const WindowTexts kRussian = {"Velmora версия 0.2",
                              "Статьи",
                              "Корзина",
                              "Добавить статью",
                              "Название статьи",
                              "Найти",
                              "Указать директорию",
                              "Добавить эту директорию",
                              "Отмена",
                              "Найти",
                              "Вы уверены что хотите удалить статью [%1) Первая]"};
const WindowTexts kEnglish = {"Velmora версия 0.2",
                              "Articles",
                              "Recycle bin",
                              "Add article",
                              "Article title",
                              "Find",
                              "Choose a directory",
                              "Add this directory",
                              "Cancel",
                              "Find",
                              "Are you sure you want to delete the article [%1) Первая]"};

class TranslationTest : public CatalogueWindowTest,
                        public ::testing::WithParamInterface<QLocale::Language> {
 protected:
  const WindowTexts& Expected() const {
    return GetParam() == QLocale::English ? kEnglish : kRussian;
  }
};

TEST_P(TranslationTest, TheWindowsSpeakTheInterfaceLanguage) {
  const Translations translations{QLocale(GetParam())};
  const qint64 id = AddArticle(QStringLiteral("Первая"));
  Start();
  TForm4& picker = Form2().Form3().Form4();
  const WindowTexts seen = {
      Form1().windowTitle(),
      Form1().PageControl1->tabText(0),
      Form1().PageControl1->tabText(1),
      Form1().SpeedButton1->text(),
      Form1().DBGrid1->model()->headerData(1, Qt::Horizontal).toString(),
      Form1().Button1->text(),
      picker.windowTitle(),
      picker.Button1->text(),
      picker.Button2->text(),
      Form2().FindDialog1->windowTitle(),
      {},
  };
  prompts.confirmAnswers = {false};
  Form1().Button4Click();
  const WindowTexts& expected = Expected();
  EXPECT_EQ(seen.caption, expected.caption);
  EXPECT_EQ(seen.articlesTab, expected.articlesTab);
  EXPECT_EQ(seen.binTab, expected.binTab);
  EXPECT_EQ(seen.addButton, expected.addButton);
  EXPECT_EQ(seen.titleHeading, expected.titleHeading);
  EXPECT_EQ(Form1().DBGrid2->model()->headerData(1, Qt::Horizontal).toString(),
            expected.titleHeading);
  EXPECT_EQ(seen.searchButton, expected.searchButton);
  EXPECT_EQ(seen.pickerCaption, expected.pickerCaption);
  EXPECT_EQ(seen.pickerAdd, expected.pickerAdd);
  EXPECT_EQ(seen.pickerCancel, expected.pickerCancel);
  EXPECT_EQ(seen.findCaption, expected.findCaption);
  EXPECT_EQ(prompts.Texts(PromptKind::Confirm), QStringList{expected.deleteQuestion.arg(id)});
}

// The confirmation box keeps its quoted caption and buttons under Qt's translation too.
TEST_P(TranslationTest, TheConfirmationBoxKeepsItsQuotedWords) {
  const Translations translations{QLocale(GetParam())};
  QStringList seen;
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen << box->windowTitle() << box->button(QMessageBox::Ok)->text()
         << box->button(QMessageBox::Cancel)->text();
    box->reject();
  });
  EXPECT_FALSE(velmora::ui::QtPrompts().Confirm(QStringLiteral("?")));
  EXPECT_EQ(seen, (QStringList{"Confirm", "OK", "Cancel"}));
}

TEST_P(TranslationTest, EngineAndCatalogueErrorsSpeakTheInterfaceLanguage) {
  const Translations translations{QLocale(GetParam())};
  const std::filesystem::path foreign = Directory() / "notes.mdb";
  std::ofstream(foreign) << std::string(4096, 'x');
  velmora::db::Connection connection(foreign);
  std::string opening;
  try {
    connection.Handle();
  } catch (const velmora::db::EngineError& error) {
    opening = error.what();
  }
  const bool english = GetParam() == QLocale::English;
  EXPECT_EQ(opening, (english ? "Could not open the catalogue " + foreign.string() +
                                    ": the file is not a Velmora catalogue (an SQLite database)"
                              : "Не удалось открыть каталог " + foreign.string() +
                                    ": файл не является каталогом Velmora (базой данных SQLite)"));
  EXPECT_EQ(velmora::catalogue::SizeText(1536 * 1024), english ? "1.5 MB" : "1,5 МБ");
  EXPECT_EQ(velmora::catalogue::SizeText(10), english ? "10 bytes" : "10 байт");
}

// English for English; the specified Russian texts for any other language, C included.
INSTANTIATE_TEST_SUITE_P(Languages, TranslationTest,
                         ::testing::Values(QLocale::English, QLocale::C, QLocale::Russian,
                                           QLocale::German),
                         [](const ::testing::TestParamInfo<QLocale::Language>& language) {
                           return QLocale::languageToString(language.param).toStdString();
                         });

}  // namespace

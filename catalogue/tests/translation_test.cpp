/*
 * Checks that windows, prompts, errors and save reports speak English for an English interface and
 * Russian for the other languages tested. A Translations object is created at the start of each
 * parameterized test, before the texts under test are made, and the same steps then run once per
 * language. The expected window texts sit in two tables of one struct, and the test fills a third
 * from live widgets and compares them field by field. Texts that appear only in prompts are read
 * from the recorded prompts instead.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>
#include <fstream>

#include "attach/TForm3.h"
#include "attach/TForm4.h"
#include "catalogue/tests/CatalogueWindowTest.h"
#include "package/FilePackage.h"
#include "platform/engine/EngineError.h"
#include "platform/text/Sizes.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Translations.h"
#include "platform/ui/WorkDialog.h"
#include "save/SaveArticle.h"
#include "save/TForm5.h"
#include "table/SqliteFile.h"

using velmora::testing::PromptKind;
using velmora::ui::SpeaksEnglish;
using velmora::ui::Translations;

namespace {

// English further down the list does not count: {"de-DE", "en-US"} gives false because German
// comes first. An empty list and the "C" locale give false as well.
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
  // The same rule on the lists that Qt itself builds, whose exact entries are Qt's choice and not
  // written out here.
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
  QString editCaption;
  QString attachCaption;
  QString attachDone;
  QString leftOutLine;
  QString tooLarge;
  QString saveCaption;
  QString saveChoose;
  QString noFiles;
  QString progressCancel;
  QString progressLabel;
};

// Both tables are filled by position, so their lines must follow the order of the fields in
// WindowTexts; a line out of place still compiles, since every field is a QString. The %1 marks
// stay in and are filled at the comparison, where the article's number or the file's path is
// known.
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
                              "Вы уверены что хотите удалить статью [%1) Первая]",
                              "Изменение(редактирование статьи)",
                              "Засунуть В базу",
                              "Готово",
                              "Не войдёт в пакет (файл открытого каталога): %1",
                              "Файл %1 нельзя прикрепить: его размер 2 ГБ или больше, а в пакете "
                              "размер файла записывается числом, которое больше не вмещает.",
                              "Указать директорию",
                              "Выбрать эту директорию",
                              "Нет файлов!!!",
                              "Отмена",
                              "Файлов: 1 из 3, 0 байт из 3,0 МБ"};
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
                              "Are you sure you want to delete the article [%1) Первая]",
                              "Editing the article",
                              "Put into the database",
                              "Done",
                              "Left out of the package (a file of the open catalogue): %1",
                              "The file %1 cannot be attached: it is 2 GB or larger, and a package "
                              "stores a file's size as a number that cannot hold more.",
                              "Choose a directory",
                              "Choose this directory",
                              "No files!!!",
                              "Cancel",
                              "Files: 1 of 3, 0 bytes of 3.0 MB"};

class TranslationTest : public CatalogueWindowTest,
                        public ::testing::WithParamInterface<QLocale::Language> {
 protected:
  // Only English has a table of its own; C, Russian and German all expect the Russian one.
  const WindowTexts& Expected() const {
    return GetParam() == QLocale::English ? kEnglish : kRussian;
  }
};

TEST_P(TranslationTest, TheWindowsSpeakTheInterfaceLanguage) {
  // Created before Start(), so that the translation is in place when the windows set their texts.
  // The braces matter: with parentheses this line would declare a function.
  const Translations translations{QLocale(GetParam())};
  const qint64 id = AddArticle(QStringLiteral("Первая"));
  Start();
  TForm4& picker = Form2().Form3().Form4();
  // Filled by position like the expected tables. An empty {} is either set further down
  // (leftOutLine and the two progress texts) or never set, because the text goes to a prompt
  // (deleteQuestion, tooLarge, noFiles). If the article window does not open, value_or leaves its
  // caption empty and the comparison fails.
  WindowTexts seen = {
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
      WithArticleWindow([this] { Form1().Button5Click(); }).value_or(ArticleWindowSeen{}).caption,
      Form2().Form3().windowTitle(),
      Form2().Form3().Button3->text(),
      {},
      {},
      Form2().Form5().windowTitle(),
      Form2().Form5().Button1->text(),
      {},
      {},
      {},
  };
  // The answer is no, since only the wording of the question is wanted.
  prompts.confirmAnswers = {false};
  Form1().Button4Click();

  const std::filesystem::path huge = Directory() / "huge.bin";
  // Creates the empty file that resize_file needs, as it does not create one itself. The temporary
  // closes it at the end of the statement.
  std::ofstream{huge};
  // 1 << 31 is 2147483648, one more than the largest signed 32-bit number, so this is the smallest
  // size that has to be refused. The cast comes before the shift because the value does not fit an
  // int.
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 31);  // sparse: takes no space
  TForm3& attach = Form2().Form3();
  // One answer per click: the first click gets the file that is too large, the second the open
  // catalogue's own file, which ends up as a line in ListBox2.
  prompts.fileAnswers = {{QString::fromStdString(huge.string())},
                         {QString::fromStdString(CataloguePath().string())}};
  attach.Button1Click();
  attach.Button1Click();
  // With an empty list item(0) would be null; the empty string lets the comparison fail without a
  // crash.
  seen.leftOutLine = attach.ListBox2->count() > 0 ? attach.ListBox2->item(0)->text() : QString();

  TForm5& save = Form2().Form5();
  // Points the save at the test's own directory before the button is pressed.
  save.DirectoryListBox1->SetDirectory(QString::fromStdString(Directory().string()));
  save.Button1Click();
  {
    velmora::ui::WorkDialog work(nullptr, QStringLiteral("Velmora"));
    work.SetMaximum(3);
    work.SetPosition(1);
    // 3 << 20 is 3145728 bytes, shown as 3.0 MB. No bytes are reported as done, so with position 1
    // of 3 the label reads "Files: 1 of 3, 0 bytes of 3.0 MB".
    work.SetByteTotal(std::uint64_t{3} << 20);
    const auto* cancel = work.Dialog().findChild<QPushButton*>();
    seen.progressCancel = cancel != nullptr ? cancel->text() : QString();
    seen.progressLabel = work.Dialog().labelText();
  }

  const WindowTexts& expected = Expected();
  EXPECT_EQ(seen.caption, expected.caption);
  EXPECT_EQ(seen.articlesTab, expected.articlesTab);
  EXPECT_EQ(seen.binTab, expected.binTab);
  EXPECT_EQ(seen.addButton, expected.addButton);
  EXPECT_EQ(seen.titleHeading, expected.titleHeading);
  // Both grids must carry the same heading; the first grid's was taken into `seen`, the second is
  // read here.
  EXPECT_EQ(Form1().DBGrid2->model()->headerData(1, Qt::Horizontal).toString(),
            expected.titleHeading);
  EXPECT_EQ(seen.searchButton, expected.searchButton);
  EXPECT_EQ(seen.pickerCaption, expected.pickerCaption);
  EXPECT_EQ(seen.pickerAdd, expected.pickerAdd);
  EXPECT_EQ(seen.pickerCancel, expected.pickerCancel);
  EXPECT_EQ(seen.findCaption, expected.findCaption);
  // Comparing the whole list also proves that the question was asked exactly once. For article 1
  // it ends in "[1) Первая]".
  EXPECT_EQ(prompts.Texts(PromptKind::Confirm), QStringList{expected.deleteQuestion.arg(id)});
  EXPECT_EQ(seen.editCaption, expected.editCaption);
  EXPECT_EQ(seen.attachCaption, expected.attachCaption);
  EXPECT_EQ(seen.attachDone, expected.attachDone);
  EXPECT_EQ(seen.leftOutLine,
            expected.leftOutLine.arg(QString::fromStdString(CataloguePath().string())));
  EXPECT_EQ(seen.saveCaption, expected.saveCaption);
  EXPECT_EQ(seen.saveChoose, expected.saveChoose);
  // The list is compared whole, so the order counts and any further message fails the test. The
  // left-out catalogue file gives a list line and no message.
  EXPECT_EQ(prompts.Texts(PromptKind::Message),
            (QStringList{expected.tooLarge.arg(QString::fromStdString(huge.string())),
                         expected.noFiles}));
  EXPECT_EQ(seen.progressCancel, expected.progressCancel);
  EXPECT_EQ(seen.progressLabel, expected.progressLabel);
}

// The confirmation box keeps its quoted caption and buttons under Qt's translation too.
TEST_P(TranslationTest, TheConfirmationBoxKeepsItsQuotedWords) {
  const Translations translations{QLocale(GetParam())};
  QStringList seen;
  // Confirm blocks in the box's own event loop, so the check is queued first and runs inside that
  // loop. ASSERT_NE leaves just the lambda, not the test.
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen << box->windowTitle() << box->button(QMessageBox::Ok)->text()
         << box->button(QMessageBox::Cancel)->text();
    // Ends the loop and makes Confirm return false, which the line below expects.
    box->reject();
  });
  EXPECT_FALSE(velmora::ui::QtPrompts().Confirm(QStringLiteral("?")));
  EXPECT_EQ(seen, (QStringList{"Confirm", "OK", "Cancel"}));
}

TEST_P(TranslationTest, EngineAndCatalogueErrorsSpeakTheInterfaceLanguage) {
  const Translations translations{QLocale(GetParam())};
  const std::filesystem::path foreign = Directory() / "notes.mdb";
  // The file must have content: SQLite takes an empty file for a new, empty database, while 4096
  // bytes of 'x' lack its header.
  std::ofstream(foreign) << std::string(4096, 'x');
  // The constructor stands outside the try, so the test expects it to succeed on the foreign file
  // and the error to come from Prepare.
  velmora::db::Connection connection(foreign);
  std::string opening;
  try {
    connection.Prepare("SELECT 1");
  } catch (const velmora::db::EngineError& error) {
    opening = error.what();
  }
  const bool english = GetParam() == QLocale::English;
  EXPECT_EQ(opening, (english ? "Could not open the catalogue " + foreign.string() +
                                    ": the file is not a Velmora catalogue (an SQLite database)"
                              : "Не удалось открыть каталог " + foreign.string() +
                                    ": файл не является каталогом Velmora (базой данных SQLite)"));
  // 1536 * 1024 bytes are one and a half times 1024 * 1024. The decimal sign changes with the
  // language as well as the unit.
  EXPECT_EQ(velmora::text::HumanSize(1536 * 1024), english ? "1.5 MB" : "1,5 МБ");
  EXPECT_EQ(velmora::text::HumanSize(10), english ? "10 bytes" : "10 байт");
}

// The report of a save, down to the package walk and a file left unwritten.
TEST_P(TranslationTest, TheSaveReportSpeaksTheInterfaceLanguage) {
  const Translations translations{QLocale(GetParam())};
  const std::filesystem::path source = Directory() / "x.txt";
  std::ofstream(source) << "x";
  // The stored name splits at '\' into ".." and "x.txt". A ".." component makes the writer skip
  // the entry, yet the entry is still counted and listed, so the report shows both the listing and
  // the skip line.
  const std::string package = velmora::package::BuildFilePackage({"..\\x.txt"}, {source});
  const std::vector<std::string> report =
      velmora::save::SaveArticle(Directory().string(), QStringLiteral("Отчёт"), {}, package);
  // The folder's name on disk stays Russian in every language; only the report's sentences are
  // translated.
  const std::string folder = Directory().string() + "/Статья_Отчёт";
  const std::vector<std::string> expected =
      GetParam() == QLocale::English
          ? std::vector<std::string>{"Copying the files to: [" + folder + "/]",
                                     "Copying the article to: [" + folder + ".txt]",
                                     "Number of files in the package: [1]",
                                     "Files in the package: ",
                                     "1: [..\\x.txt]",
                                     "File [..\\x.txt] skipped: the name holds «..»"}
          : std::vector<std::string>{"Копируем файлы в: [" + folder + "/]",
                                     "Копируем статью в: [" + folder + ".txt]",
                                     "Количество файлов в пакете: [1]",
                                     "Файлы в пакете: ",
                                     "1: [..\\x.txt]",
                                     "Файл [..\\x.txt] пропущен: в имени есть «..»"};
  // Two lines more than expected, as the report's third and fourth lines are left out of the
  // comparison. This has to be an ASSERT: the iterators below would run past the end of a shorter
  // report.
  ASSERT_EQ(report.size(), expected.size() + 2);
  // The method's name and version follow the two path lines.
  EXPECT_EQ(std::vector<std::string>(report.begin(), report.begin() + 2),
            std::vector<std::string>(expected.begin(), expected.begin() + 2));
  EXPECT_EQ(std::vector<std::string>(report.begin() + 4, report.end()),
            std::vector<std::string>(expected.begin() + 2, expected.end()));
}

// English for English; the specified Russian texts for any other language, C included.
INSTANTIATE_TEST_SUITE_P(Languages, TranslationTest,
                         ::testing::Values(QLocale::English, QLocale::C, QLocale::Russian,
                                           QLocale::German),
                         [](const ::testing::TestParamInfo<QLocale::Language>& language) {
                           // Becomes the suffix of each test's name, where googletest accepts only
                           // letters, digits and underscores and requires every name to differ.
                           return QLocale::languageToString(language.param).toStdString();
                         });

}  // namespace

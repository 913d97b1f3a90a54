/*
 * Drives the save dialog from its button to the disk through the SaveTest fixture. Start sets up
 * an article from a title, a text and package bytes, where nullopt means that the text or package
 * was never set. Save then runs the dialog and returns true if it stayed open. Each test compares
 * what it needs of the tree under out_, the report lines and the recorded prompts. In these trees
 * a folder is a key ending in a slash with an empty value, so unexpected empty folders fail a
 * comparison too.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <csignal>

#include "save/tests/SaveTest.h"

namespace velmora::save::testing {
namespace {

using velmora::testing::PromptKind;
using Files = std::map<std::string, std::string>;

TEST_F(SaveTest, DialogHasItsControlsAndKeepsItsDirectory) {
  Start(QStringLiteral("T"), QStringLiteral("text"), std::nullopt);
  TForm5& form = Form5();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Указать директорию"));
  // Equal minimum and maximum sizes keep the user from resizing the dialog.
  EXPECT_EQ(form.minimumSize(), QSize(590, 277));
  EXPECT_EQ(form.maximumSize(), QSize(590, 277));
  EXPECT_EQ(form.Button1->text(), QStringLiteral("Выбрать эту директорию"));
  EXPECT_EQ(form.Button2->text(), QStringLiteral("Отмена"));
  // The controls are looked up by object name, so each must carry the listed name as well as be a
  // member of the form.
  for (const char* name : {"Button1", "Label1", "Button2", "DirectoryListBox1", "DriveComboBox1"}) {
    EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_EQ(form.DirectoryListBox1->Directory(), QDir::currentPath());
  EXPECT_EQ(form.Label1->text(), QDir::currentPath());

  // "Отмена" writes nothing, and the next showing starts where the last one ended.
  form.DirectoryListBox1->SetDirectory(QString::fromStdString(out_.string()));
  // exec blocks until the dialog closes, so the click is queued first and runs inside the dialog's
  // own event loop.
  QTimer::singleShot(0, &form, [&] { form.Button2->click(); });
  EXPECT_EQ(form.exec(), QDialog::Rejected);
  // These checks run while the dialog is shown for the second time. They would prove less after
  // exec, because the directory must already be right when the user sees it.
  QTimer::singleShot(0, &form, [&] {
    EXPECT_EQ(form.DirectoryListBox1->Directory(), QString::fromStdString(out_.string()));
    EXPECT_EQ(form.Label1->text(), QString::fromStdString(out_.string()));
    form.Button2->click();
  });
  form.exec();
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_TRUE(prompts.records.empty());
}

TEST_F(SaveTest, WritesTheTextAndTheTreeAndReportsEveryEntry) {
  // The length is explicit because the data begins with a zero byte. The \r\n and 0x1a would show
  // any text-mode conversion on the way to the disk.
  const std::string binary("\0\x01\xff\r\n\x1a", 6);
  Start(QStringLiteral("Заметки"), QStringLiteral("Строка 1\r\nСтрока 2"),
        Package({{"a.txt", "alpha"},
                 {"proj\\sub\\inner\\notes.txt", "notes"},
                 {"Папка\\данные.bin", binary}}));
  EXPECT_EQ(Form2().DBEdit1->text(), QStringLiteral("Заметки"));
  EXPECT_FALSE(Save());
  EXPECT_EQ(Form5().result(), QDialog::Accepted);
  // A backslash in an entry name separates folders: "proj\sub\inner\notes.txt" makes three nested
  // folders, each with its own key here.
  EXPECT_EQ(Tree(out_), (Files{{"Статья_Заметки.txt", "Строка 1\r\nСтрока 2"},
                               {"Статья_Заметки/", ""},
                               {"Статья_Заметки/a.txt", "alpha"},
                               {"Статья_Заметки/proj/", ""},
                               {"Статья_Заметки/proj/sub/", ""},
                               {"Статья_Заметки/proj/sub/inner/", ""},
                               {"Статья_Заметки/proj/sub/inner/notes.txt", "notes"},
                               {"Статья_Заметки/Папка/", ""},
                               {"Статья_Заметки/Папка/данные.bin", binary}}));
  // The report keeps the names as the package spells them, with backslashes, although the disk
  // paths use slashes.
  EXPECT_EQ(Report(),
            Concat(PathLines("Заметки"),
                   PackageLines({"a.txt", "proj\\sub\\inner\\notes.txt", "Папка\\данные.bin"})));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

TEST_F(SaveTest, AnEmptyTitleAndAnEmptyTextStillMakeTheFileAndTheFolder) {
  // With no title the prefix alone names both the file and the folder, and the entry still goes
  // into that folder.
  Start(QString(), QString(), Package({{"x", "1"}}));
  EXPECT_FALSE(Save());
  EXPECT_EQ(Tree(out_), (Files{{"Статья_.txt", ""}, {"Статья_/", ""}, {"Статья_/x", "1"}}));
  EXPECT_EQ(Report(), Concat(PathLines(""), PackageLines({"x"})));
}

TEST_F(SaveTest, ATextThatWasNeverSetGivesAnEmptyFile) {
  // The text is nullopt, not an empty string: a field without a value must still produce a file of
  // zero bytes.
  Start(QStringLiteral("T"), std::nullopt, Package({}));
  EXPECT_FALSE(Save());
  EXPECT_EQ(Tree(out_), (Files{{"Статья_T.txt", ""}, {"Статья_T/", ""}}));
}

TEST_F(SaveTest, APackageWithoutEntriesReportsItsHeaderAndCloses) {
  // Package({}) is a package with a header and no entries. It differs from nullopt: the save
  // finishes, reports the header and closes the dialog.
  Start(QStringLiteral("T"), QStringLiteral("body"), Package({}));
  EXPECT_FALSE(Save());
  EXPECT_EQ(Form5().result(), QDialog::Accepted);
  EXPECT_EQ(Tree(out_), (Files{{"Статья_T.txt", "body"}, {"Статья_T/", ""}}));
  EXPECT_EQ(Report(), Concat(PathLines("T"), PackageLines({})));
}

TEST_F(SaveTest, WithoutAPackageOnlyNoFilesIsShownAndTheDialogStaysOpen) {
  Start(QStringLiteral("T"), QStringLiteral("body"), std::nullopt);
  EXPECT_TRUE(Save());
  EXPECT_EQ(prompts.Texts(PromptKind::Message), QStringList{QStringLiteral("Нет файлов!!!")});
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
  // The text file and the folder are there although the dialog stays open, so the absence of a
  // package does not undo the part already saved.
  EXPECT_EQ(Tree(out_), (Files{{"Статья_T.txt", "body"}, {"Статья_T/", ""}}));
}

TEST_F(SaveTest, SavingTwiceReplacesFilesWithDataAndKeepsTheRest) {
  // kept.txt comes with DataSize 0 and no data. Such an entry is reported but must not empty the
  // file of that name from an earlier save.
  Start(QStringLiteral("T"), QStringLiteral("new text"),
        Package({{"a.txt", "new a"}, {"sub\\b.txt", "new b"}, {"kept.txt", std::nullopt, 0}}));
  // The old contents are 100 bytes, longer than what replaces them, so a leftover tail would show.
  WriteFile(out_ / "Статья_T.txt", std::string(100, 'o'));
  WriteFile(out_ / "Статья_T" / "a.txt", std::string(100, 'o'));
  WriteFile(out_ / "Статья_T" / "kept.txt", "old kept");
  WriteFile(out_ / "Статья_T" / "other.txt", "other");
  const Files expected{{"Статья_T.txt", "new text"},    {"Статья_T/", ""},
                       {"Статья_T/a.txt", "new a"},     {"Статья_T/sub/", ""},
                       {"Статья_T/sub/b.txt", "new b"}, {"Статья_T/kept.txt", "old kept"},
                       {"Статья_T/other.txt", "other"}};
  EXPECT_FALSE(Save());
  EXPECT_EQ(Tree(out_), expected);
  // Clears the prompts of the first save, so that Report below speaks of the second one alone.
  prompts.Clear();
  // The second save meets the sub folder it made the first time, and must accept it and end with
  // the same tree.
  EXPECT_FALSE(Save());
  EXPECT_EQ(Tree(out_), expected);
  EXPECT_EQ(Report(), Concat(PathLines("T"), PackageLines({"a.txt", "sub\\b.txt", "kept.txt"})));
}

TEST_F(SaveTest, OddEntriesAreReportedButWriteOnlyWhatTheyMay) {
  // Equal names (the later wins), no data (DataSize 0 and -1), an empty name, and names that
  // climb out of the folder between good entries.
  const std::vector<Entry> entries = {{"same.txt", "first"},
                                      {"empty.txt", std::nullopt, 0},
                                      {"unreadable.txt", std::nullopt, -1},
                                      {"", "nameless"},
                                      {"..\\escaped.txt", "bad"},
                                      {"good\\one.txt", "one"},
                                      {"sub\\..\\..\\escaped.txt", "bad"},
                                      {"a/../../escaped.txt", "bad"},
                                      {"..", "bad"},
                                      {"same.txt", "second"},
                                      {"good\\two.txt", "two"}};
  Start(QStringLiteral("T"), QStringLiteral("t"), Package(entries));
  EXPECT_FALSE(Save());
  // Neither sub/ nor a/ appears: a name refused for its ".." does not leave behind the folders it
  // passes through. The entries with DataSize 0 and -1 make no file at all.
  EXPECT_EQ(Tree(out_), (Files{{"Статья_T.txt", "t"},
                               {"Статья_T/", ""},
                               {"Статья_T/same.txt", "second"},
                               {"Статья_T/good/", ""},
                               {"Статья_T/good/one.txt", "one"},
                               {"Статья_T/good/two.txt", "two"}}));
  EXPECT_FALSE(fs::exists(Directory() / "escaped.txt"));
  // The climbing names that end in escaped.txt would all land here, one level above the article
  // folder. The check before this one looks a level higher still.
  EXPECT_FALSE(fs::exists(out_ / "escaped.txt"));
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  // Every entry that was not written is named below its own line, with the reason.
  std::vector<std::string> expected = Concat(PathLines("T"), PackageLines(names));
  const std::string parent = " пропущен: в имени есть «..»";
  for (const auto& [after, line] : std::vector<std::pair<std::string, std::string>>{
           {"4: []", "Файл [] пропущен: имя не называет файл"},
           {"5: [..\\escaped.txt]", "Файл [..\\escaped.txt]" + parent},
           {"7: [sub\\..\\..\\escaped.txt]", "Файл [sub\\..\\..\\escaped.txt]" + parent},
           {"8: [a/../../escaped.txt]", "Файл [a/../../escaped.txt]" + parent},
           {"9: [..]", "Файл [..]" + parent}}) {
    // The place is found by the line's text because every insertion moves the later lines down.
    // The number and name must match a report line exactly: find would otherwise return end(), and
    // adding 1 to that is undefined.
    expected.insert(std::find(expected.begin(), expected.end(), after) + 1, line);
  }
  EXPECT_EQ(Report(), expected);
}

TEST_F(SaveTest, LinksInThePreparedFolderAreNotWrittenThrough) {
  const fs::path elsewhere = Directory() / "elsewhere";
  WriteFile(elsewhere / "target.txt", "keep");
  fs::create_directories(out_ / "Статья_T");
  // One link stands where a folder is needed and the next where a file is needed, as the two
  // refusals are worded differently.
  fs::create_directory_symlink(elsewhere, out_ / "Статья_T" / "sub");
  fs::create_symlink(elsewhere / "target.txt", out_ / "Статья_T" / "file.txt");
  fs::create_directory_symlink(elsewhere, out_ / "Статья_L");
  fs::create_symlink(elsewhere / "target.txt", out_ / "Статья_L.txt");

  Start(QStringLiteral("T"), QStringLiteral("t"),
        Package({{"sub\\target.txt", "bad"}, {"sub\\new.txt", "bad"}, {"file.txt", "x"}}));
  EXPECT_FALSE(Save());
  // Both entries under sub would land here if the link were followed: one would overwrite
  // target.txt and the other would add new.txt.
  EXPECT_EQ(Tree(elsewhere), (Files{{"target.txt", "keep"}}));
  std::vector<std::string> expected =
      Concat(PathLines("T"), PackageLines({"sub\\target.txt", "sub\\new.txt", "file.txt"}));
  // The 2 path lines and 4 header lines take indexes 0 to 5 and the first entry is at 6, so its
  // reason goes in at 7. That moves the second entry to 8 and its reason to 9.
  expected.insert(expected.begin() + 7,
                  "Файл [sub\\target.txt] пропущен: на месте каталога ссылка или файл");
  expected.insert(expected.begin() + 9,
                  "Файл [sub\\new.txt] пропущен: на месте каталога ссылка или файл");
  expected.push_back("Файл [file.txt] пропущен: на месте файла ссылка, каталог или особый файл");
  EXPECT_EQ(Report(), expected);
}

TEST_F(SaveTest, ALinkInPlaceOfTheTextFileIsRefused) {
  const fs::path elsewhere = Directory() / "elsewhere";
  WriteFile(elsewhere / "target.txt", "keep");
  fs::create_symlink(elsewhere / "target.txt", out_ / "Статья_T.txt");
  Start(QStringLiteral("T"), QStringLiteral("t"), Package({{"a", "a"}}));
  // Unlike a link met by a package entry, which costs that entry alone, a link at the text file's
  // name stops the save with an error and keeps the dialog open.
  EXPECT_TRUE(Save());
  EXPECT_EQ(Tree(elsewhere), (Files{{"target.txt", "keep"}}));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 1);
  EXPECT_EQ(prompts.Count(PromptKind::Message), 0);
}

TEST_F(SaveTest, TheArticleFolderAsALinkLeadingOutIsNotWrittenThrough) {
  const fs::path elsewhere = Directory() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, out_ / "Статья_T");
  Start(QStringLiteral("T"), QStringLiteral("t"), Package({{"a.txt", "a"}, {"d\\b.txt", "b"}}));
  // The save still finishes and closes the dialog. The linked folder is not an error for the whole
  // save, but each entry is reported as not written.
  EXPECT_FALSE(Save());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  std::vector<std::string> expected = Concat(PathLines("T"), PackageLines({"a.txt", "d\\b.txt"}));
  expected.insert(expected.begin() + 7, "Файл [a.txt] не записан: это не каталог");
  expected.push_back("Файл [d\\b.txt] не записан: это не каталог");
  EXPECT_EQ(Report(), expected);
}

// A text file that cannot be written stops the save: the error names it, nothing after it
// happens, and the dialog stays open.
void ExpectStoppedAtTheTextFile(const velmora::testing::ScriptedPrompts& prompts,
                                const std::string& textFile) {
  // Call this before anything clears the prompts. ASSERT_EQ leaves only this helper, so the
  // caller's own checks still run after a failure here.
  const QStringList errors = prompts.Texts(PromptKind::Error);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QString::fromStdString(textFile))) << errors[0].toStdString();
  EXPECT_EQ(prompts.Count(PromptKind::Message), 0);
}

TEST_F(SaveTest, ADirectoryInPlaceOfTheTextFileStopsTheSave) {
  fs::create_directories(out_ / "Статья_T.txt");
  Start(QStringLiteral("T"), QStringLiteral("t"), Package({{"a.txt", "a"}}));
  EXPECT_TRUE(Save());
  ExpectStoppedAtTheTextFile(prompts, (out_ / "Статья_T.txt").string());
  // The empty article folder shows that it is made before the text file is tried, while the
  // missing a.txt shows that the package is not touched after the failure.
  EXPECT_EQ(Tree(out_), (Files{{"Статья_T.txt/", ""}, {"Статья_T/", ""}}));
}

TEST_F(SaveTest, AnUnwritableDirectoryStopsTheSave) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  // Read and execute remain, so the directory can still be listed and entered, but nothing can be
  // created in it.
  fs::permissions(out_, fs::perms::owner_read | fs::perms::owner_exec);
  Start(QStringLiteral("T"), QStringLiteral("t"), Package({{"a.txt", "a"}}));
  EXPECT_TRUE(Save());
  // The rights come back before the checks, so a failing assertion cannot leave the directory
  // locked.
  fs::permissions(out_, fs::perms::owner_all);
  ExpectStoppedAtTheTextFile(prompts, (out_ / "Статья_T.txt").string());
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(SaveTest, ATitleThatCannotBeAFileNameWritesNothing) {
  const QString titles[] = {QStringLiteral("../../up"), QStringLiteral("a/b"),
                            QStringLiteral("a") + QChar(0) + QStringLiteral("b")};
  Start(QStringLiteral("T"), QStringLiteral("t"), Package({{"a.txt", "a"}}));
  // The tree is taken from the fixture's directory and not from out_, so a file that climbed out
  // of the target would be noticed too.
  const Files before = Tree(Directory());
  Form1().ADOQuery1->Edit();
  for (const QString& title : titles) {
    // Each title must give exactly one error of its own, so those of the previous round are
    // dropped first.
    prompts.Clear();
    Form2().DBEdit1->setText(title);
    EXPECT_TRUE(Save()) << title.toStdString();
    const QStringList errors = prompts.Texts(PromptKind::Error);
    ASSERT_EQ(errors.size(), 1);
    // The comparison ends at the prefix, as the titles after it hold slashes or a zero byte.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Не удалось создать файл \"%1/Статья_")
                                         .arg(QString::fromStdString(out_.string()))))
        << errors[0].toStdString();
    EXPECT_EQ(prompts.Count(PromptKind::Message), 0);
    EXPECT_EQ(Tree(Directory()), before);
  }
}

// 255 Cyrillic letters are 510 bytes, a file name at most 255: "Статья_" (13 bytes), 119 letters
// and ".txt" fit.
const QString kLongTitle(255, QChar(u'Ж'));
// The folder gets the same 119 letters although it has no extension and could hold two more: the
// pair must share one base name.
const std::string kShortBase = "Статья_" + QString(119, QChar(u'Ж')).toStdString();
const std::string kShortenedLine =
    "Название статьи длиннее, чем может быть имя файла (не больше 255 байт): имена файла и папки "
    "сокращены";

TEST_F(SaveTest, ALongCyrillicTitleIsSavedUnderShortenedNamesAndTheReportSaysSo) {
  Start(kLongTitle, QStringLiteral("текст"), Package({{"sub\\a.txt", "alpha"}}));
  // The title itself stays whole in the form: the cut affects the names on disk alone.
  EXPECT_EQ(Form2().DBEdit1->text(), kLongTitle);
  EXPECT_FALSE(Save());
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
  EXPECT_EQ(Tree(out_), (Files{{kShortBase + ".txt", "текст"},
                               {kShortBase + "/", ""},
                               {kShortBase + "/sub/", ""},
                               {kShortBase + "/sub/a.txt", "alpha"}}));
  // Skips the 13 bytes of the prefix, leaving the kept letters, from which PathLines builds the
  // expected paths.
  const std::string title = kShortBase.substr(std::string("Статья_").size());
  // The notice about shortening stands after the path lines and before the package header.
  EXPECT_EQ(Report(),
            Concat(Concat(PathLines(title), {kShortenedLine}), PackageLines({"sub\\a.txt"})));
}

// Without files the dialog stays open, as it does for any title, and says where the text went.
TEST_F(SaveTest, ALongTitleWithoutFilesSaysWhereItsTextWent) {
  Start(kLongTitle, QStringLiteral("текст"), std::nullopt);
  EXPECT_TRUE(Save());
  EXPECT_EQ(Tree(out_), (Files{{kShortBase + ".txt", "текст"}, {kShortBase + "/", ""}}));
  // A title of ordinary length gets only the short "Нет файлов!!!" here. The paths are added
  // because the user could not guess the shortened names.
  EXPECT_EQ(prompts.Texts(PromptKind::Message),
            QStringList{QString::fromStdString("Нет файлов!!!\n\nКопируем файлы в: [" +
                                               out_.string() + "/" + kShortBase +
                                               "/]\nКопируем статью в: [" + out_.string() + "/" +
                                               kShortBase + ".txt]\n" + kShortenedLine)});
}

TEST_F(SaveTest, ADamagedPackageWritesItsWholeEntriesAndSaysWhereItBroke) {
  // The two bytes removed below belong to "bravo", so the entry b.txt has its name and size but
  // not all of its data.
  std::string package = Package({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  package.resize(package.size() - 2);
  Start(QStringLiteral("T"), QStringLiteral("t"), package);
  EXPECT_FALSE(Save());
  EXPECT_EQ(Tree(out_),
            (Files{{"Статья_T.txt", "t"}, {"Статья_T/", ""}, {"Статья_T/a.txt", "alpha"}}));
  const std::vector<std::string> report = Report();
  ASSERT_FALSE(report.empty());
  // The argument is the number of whole entries before the damage, here a.txt alone. The tree
  // above shows that no partial b.txt is left.
  EXPECT_EQ(report.back(), package::DamagedAfterLine(1));
}

// A file-size limit fails the target as a full disk does: the failing file is named with the
// cause and removed, and nothing after it is tried.
TEST_F(SaveTest, AFailingTargetIsReportedAndLeavesNoPartialFile) {
  Start(
      QStringLiteral("T"), QStringLiteral("t"),
      Package({{"small.txt", "ok"}, {"big.bin", std::string(64 * 1024, 'x')}, {"after.txt", "a"}}));
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // By default SIGXFSZ ends the process. Once it is ignored, the write that crosses the limit
  // fails with an error that the save can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = previous;
  // 16 KiB lets the 2 bytes of small.txt through and stops the 64 KiB of big.bin. Only the soft
  // limit is lowered, as an ordinary process may raise that again.
  limit.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The limit applies to the whole process, so the result is just stored here and checked once the
  // old limit and handler are back.
  const bool stayedOpen = Save();
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(stayedOpen);
  EXPECT_EQ(Tree(out_),
            (Files{{"Статья_T.txt", "t"}, {"Статья_T/", ""}, {"Статья_T/small.txt", "ok"}}));
  const std::vector<std::string> report = Report();
  // Guards the indexes counted from the end below, which would wrap around on a shorter report.
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[report.size() - 3], "2: [big.bin]");
  EXPECT_EQ(report[report.size() - 2],
            "Файл [big.bin] не записан: файл больше допустимого размера");
  // The last line follows directly on big.bin's two lines, so after.txt does not get even an entry
  // line.
  EXPECT_EQ(report.back(), "Сохранение остановлено: остальные файлы не записаны");
}

// A zero byte ends a name at the system call: "..\0x" would write one level up.
TEST_F(SaveTest, ANameWithAZeroByteIsWrittenNowhere) {
  // The 13 bytes include the zero, which a plain literal would stop at, leaving just "..".
  const std::string name("..\0x\\evil.txt", 13);
  Start(QStringLiteral("T"), QStringLiteral("t"), Package({{name, "bad"}, {"good.txt", "g"}}));
  EXPECT_FALSE(Save());
  EXPECT_EQ(Tree(out_),
            (Files{{"Статья_T.txt", "t"}, {"Статья_T/", ""}, {"Статья_T/good.txt", "g"}}));
  EXPECT_FALSE(fs::exists(out_ / "evil.txt"));
  const std::vector<std::string> report = Report();
  // The expected line is built from the full std::string, so the name must appear in the report
  // with its zero byte and what follows it.
  EXPECT_NE(std::find(report.begin(), report.end(),
                      "Файл [" + name + "] пропущен: в имени есть нулевой байт"),
            report.end());
}

}  // namespace
}  // namespace velmora::save::testing

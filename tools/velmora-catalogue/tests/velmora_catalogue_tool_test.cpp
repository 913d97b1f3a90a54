/*
 * Runs the built command-line tool as a separate process and compares its exit status, its two
 * output streams and the files it leaves with what is expected. RunIn runs it through the shell to
 * its end; Running spawns it, so that a test can signal it or interfere while it works. The
 * fixture gives each test a catalogue file and a separate empty scratch folder. Helpers add
 * articles and read them back through the engine, not through the tool. Tests that need a
 * PostgreSQL database start with the skip macro.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access/tests/HostileFiles.h"
#include "package/tests/StringSource.h"
#include "package/tests/TestTree.h"
#include "platform/engine/Connection.h"
#include "platform/engine/Transaction.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "platform/testing/ServerDatabase.h"
#include "platform/text/Sizes.h"
#include "save/SaveArticle.h"
#include "table/ArticleTable.h"
#include "table/BackupSettings.h"
#include "table/Backups.h"
#include "table/CatalogueDialect.h"
#include "table/PackageStore.h"
#include "table/PendingParts.h"
#include "table/SearchIndex.h"
#include "table/tests/CareTest.h"
#include "table/tests/OlderCatalogues.h"
#include "table/tests/SearchCases.h"
#include "version/Version.h"

namespace velmora::tool {
namespace {

namespace fs = std::filesystem;
using velmora::testing::Counted;
using velmora::testing::Header;
using velmora::testing::Int32Bytes;
using velmora::testing::ReadFile;

// The status is -1 when the run did not exit normally.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Makes one shell word that the shell takes literally. A single quote closes the quoting, is added
// escaped and opens it again: it's becomes 'it'\''s'. An empty text becomes '', so an empty
// argument still reaches the tool, which the test of an empty --folder needs.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A settings folder of the tests' own, never the user's, and empty.
fs::path NoSettings() {
  // Static, so one folder is made at the first call, shared by the later ones and removed when the
  // test program ends.
  static const QTemporaryDir folder;
  return folder.path().toStdString();
}

// Runs the built tool in `directory`, its settings in configHome/velmora.
Result RunIn(const fs::path& directory, const std::vector<std::string>& args,
             const fs::path& configHome = NoSettings()) {
  // The streams get a folder of their own, not `directory`, or they would turn up in tests that
  // compare the whole scratch tree. Both are read before this folder is removed on return.
  const QTemporaryDir streams;
  const std::string out = streams.path().toStdString() + "/out";
  const std::string err = streams.path().toStdString() + "/err";
  // The && keeps the tool from running in the wrong folder if cd fails. The variable is set for
  // this one command and leaves the test program's own environment alone.
  std::string command = "cd " + Quoted(directory.string()) +
                        " && XDG_CONFIG_HOME=" + Quoted(configHome.string()) + " " +
                        Quoted(VELMORA_CATALOGUE_BINARY);
  for (const std::string& arg : args) {
    command += ' ';
    command += Quoted(arg);
  }
  command += " >";
  command += Quoted(out);
  command += " 2>";
  command += Quoted(err);
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

// Takes just lines closed by a line break: "a\n\nb" gives "a" and "", and the unfinished "b" is
// dropped.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every file below root with its bytes; directories as "dir/".
std::map<std::string, std::string> Tree(const fs::path& root) {
  // A map, so that the order in which the file system lists entries does not matter and two trees
  // compare with ==.
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    // The closing slash keeps an empty directory visible and tells it from an empty file of the
    // same name.
    tree[item.is_directory() ? relative + "/" : relative] =
        item.is_directory() ? "" : ReadFile(item.path());
  }
  return tree;
}

// Puts "<dir>" in place of the folder, so that reports written into different folders can be
// compared.
std::vector<std::string> Relative(std::vector<std::string> lines, const std::string& directory) {
  for (std::string& line : lines) {
    // Searches from the line's start again after each replacement. That ends because "<dir>" does
    // not contain the folder; an empty `directory` would be found for ever.
    for (auto at = line.find(directory); at != std::string::npos; at = line.find(directory)) {
      line.replace(at, directory.size(), "<dir>");
    }
  }
  return lines;
}

// What one save produced: the report's lines with the folder replaced, and the files written.
struct Saved {
  std::vector<std::string> lines;
  std::map<std::string, std::string> tree;
};

// What the shared save function writes and reports for this article into a fresh directory.
Saved SavedByTheDialogsFunction(const std::string& title, const std::string& text,
                                const std::string& package) {
  // Lives until the return value is built, so Tree still finds the files, which are removed
  // afterwards.
  const QTemporaryDir dir;
  const std::string target = dir.path().toStdString();
  const auto report = save::SaveArticle(target, QString::fromStdString(title),
                                        QString::fromStdString(text), package);
  // For an empty package the report is set aside and the one line the tool prints in that case is
  // expected instead. The tree still holds the text file.
  return {package.empty() ? std::vector<std::string>{"Нет файлов!!!"} : Relative(report, target),
          Tree(target)};
}

// The catalogue lies outside the scratch folder, so a test can demand that the scratch folder
// stays empty or holds exactly the named files.
class CatalogueToolTest : public ::testing::Test {
 protected:
  Result Run(std::vector<std::string> args) const {
    // Goes in front, because the tool stops reading options at the command. A test may still pass
    // "-c" with another address: it comes later and replaces this one.
    args.insert(args.begin(), {"--catalogue", catalogue.Path().string()});
    return RunIn(scratch(), args);
  }

  fs::path scratch() const { return scratchDir_.path().toStdString(); }

  // Gives article id `package` as a post of pending parts does, in parts of 100 bytes.
  void PutInMarkedParts(std::int64_t id, const std::string& package) const {
    // The parts are stored first and then given to the article inside a transaction. For
    // ThePackage, whose big.bin alone has 3,145,728 bytes, this means more than 31,000 parts, so
    // reading it back crosses very many part boundaries.
    velmora::testing::StringSource bytes(package);
    const velmora::table::PendingParts parts(catalogue.Path(), bytes, 100, nullptr);
    velmora::db::Connection connection(catalogue.Path());
    connection.Begin();
    velmora::table::TakeParts(connection, id, parts.Mark());
    // A failure of this assertion leaves just this helper; the calling test goes on and fails in
    // its own comparisons.
    ASSERT_NO_THROW(connection.Commit());
  }

  // Returns the new article's id. In a fresh catalogue the ids run 1, 2, 3 in the order of the
  // calls, and the expected outputs below rely on that. An absent text is different from an empty
  // one, and live = false puts the article in the bin.
  std::int64_t Add(const std::string& title, const std::optional<std::string>& text,
                   const std::optional<std::string>& package = std::nullopt, bool live = true) {
    // Closed on return, so no connection of the test is left open on the file when the tool
    // starts.
    db::Connection connection(catalogue.Path());
    return testing::AddExactArticle(connection, title, text, live, package);
  }

  // Holds a write transaction open on the catalogue, as the program does while it posts.
  struct Writer {
    // The transaction is left open on purpose. Unless a test commits it, the row vanishes with the
    // Writer: in the test of compact two Writers are made and one row named 'open' remains.
    explicit Writer(const fs::path& file) : connection(file) {
      EXPECT_NO_THROW({
        connection.Begin();
        connection.Prepare("INSERT INTO [table](nameitem) VALUES('open')")->Run();
      });
    }
    db::Connection connection;
  };

  testing::CatalogueFile catalogue;

 private:
  QTemporaryDir scratchDir_;
};

// Three files, one below two directories and one larger than a piece of the copy, an entry
// without data and one leading out of the folder.
std::string ThePackage() {
  // Each entry is a counted name followed by counted data. The positions are 1 a.txt, 2
  // sub\inner\n.txt, 3 empty, 4 ..\out.txt and 5 big.bin; the export report prints these numbers.
  return Header(5) + Counted("a.txt") + Counted("alpha") + Counted("sub\\inner\\n.txt") +
         Counted("notes") + Counted("empty") + Int32Bytes(0) + Counted("..\\out.txt") +
         Counted("x") + Counted("big.bin") + Counted(std::string(3 << 20, 'b'));
}

TEST_F(CatalogueToolTest, ListsTheLiveArticlesOrTheBinAndShowsATextAsStored) {
  // Mixed line ends, and a tab instead of a final line break, show that show neither converts the
  // text nor adds to it.
  const std::string body = "Строка 1\r\nСтрока 2\n\t";
  Add("Первая", body);
  Add("Вторая", std::nullopt);
  Add("В корзине", "старое", std::nullopt, false);
  // The title holds a line break. The list prints a space for it, so that one article stays one
  // line.
  Add("две\nстроки", "x");

  const Result live = Run({"list"});
  EXPECT_EQ(live.status, 0) << live.err;
  // Id and title are separated by a tab. Id 3 is skipped, because that article is in the bin.
  EXPECT_EQ(live.out, "1\tПервая\n2\tВторая\n4\tдве строки\n");
  EXPECT_EQ(Run({"list", "--bin"}).out, "3\tВ корзине\n");
  // items.mdb in the working directory when no catalogue is named.
  EXPECT_EQ(RunIn(catalogue.Dir(), {"list"}).out, live.out);

  const Result shown = Run({"show", "1"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, body);
  // An article whose text is NULL shows as nothing, while an unknown id is an error.
  EXPECT_EQ(Run({"show", "2"}).out, "");
  // Show takes an article by its id even when it is in the bin.
  EXPECT_EQ(Run({"show", "3"}).out, "старое");
  const Result missing = Run({"show", "99"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "velmora-catalogue: статьи с номером 99 в каталоге нет\n");
}

TEST_F(CatalogueToolTest, ExportWritesByteForByteWhatTheSaveDialogsFunctionWrites) {
  struct Case {
    const char* name;
    std::string title;
    std::string text;
    std::string package;
    bool inParts = false;
  };
  // "" is an article without a package, while Header(0) is a package with no entries; the two are
  // reported differently, so both are here.
  const Case cases[] = {
      {"with files", "Заметки", "Строка\r\nещё", ThePackage()},
      {"without files", "Пусто", "", ""},
      {"with an empty title", "", "текст", Header(0)},
      {"with files in marked parts", "Части", "", ThePackage(), true},
      // 510 bytes of title: the names are shortened and the report says so.
      {"with a long Cyrillic title", QString(255, QChar(u'Ж')).toStdString(), "т", ThePackage()},
  };
  for (const Case& c : cases) {
    // For the case in parts the article is first made with an empty package, and PutInMarkedParts
    // then gives it the real one.
    const std::int64_t id = Add(c.title, c.text, c.inParts ? "" : c.package);
    if (c.inParts) PutInMarkedParts(id, c.package);
    const fs::path target = scratch() / c.name;
    const Result result = Run({"export", std::to_string(id), target.string()});
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.name;
    // The expected result is not written out by hand: the shared save function runs in this
    // process on the same title, text and package. A change of its format therefore moves both
    // sides together, and the test keeps checking just that they agree.
    const Saved expected = SavedByTheDialogsFunction(c.title, c.text, c.package);
    EXPECT_EQ(Relative(LinesOf(result.out), target.string()), expected.lines) << c.name;
    EXPECT_EQ(Tree(target), expected.tree) << c.name;
  }
}

TEST_F(CatalogueToolTest, ExportRefusesATitleThatCannotBeAFileNameAndFlagsADamagedPackage) {
  // The slash would make the title a path. The package has no entries, so nothing but the title
  // can be the reason for the refusal.
  const std::int64_t slash = Add("a/b", "t", Header(0));
  const Result refused = Run({"export", std::to_string(slash), (scratch() / "out").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("статья 1 не сохранена: "), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  // The target folder is there, since is_empty throws for a missing path, but no part of the
  // article was written into it.
  EXPECT_TRUE(fs::is_empty(scratch() / "out"));

  // Two small files. The last three bytes are cut off below, which damages the tail of the second
  // and leaves the first whole.
  const std::string whole = Header(2) + Counted("a") + Counted("abc") + Counted("b") + Counted("d");
  const std::int64_t cut = Add("Обрыв", "t", whole.substr(0, whole.size() - 3));
  // A relative directory is the working directory's and is named in full.
  const Result damaged =
      RunIn(scratch(), {"-c", catalogue.Path().string(), "export", std::to_string(cut), "rel"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(LinesOf(damaged.out).front(),
            "Копируем файлы в: [" + (scratch() / "rel/Статья_Обрыв/").string() + "]");
  // The damage is told twice, as the last line of the report and on standard error, so it is seen
  // even when the report goes to a file.
  EXPECT_TRUE(LinesOf(damaged.out).back().starts_with("Пакет повреждён")) << damaged.out;
  EXPECT_NE(damaged.err.find("пакет статьи 2 повреждён"), std::string::npos) << damaged.err;
  // What lies before the damage is still saved; the status of 1 says that the export is
  // incomplete.
  EXPECT_EQ(ReadFile(scratch() / "rel/Статья_Обрыв/a"), "abc");
}

// Names are lines of the article's name list; the package may lie in its value or in parts.
TEST_F(CatalogueToolTest, ExportAndCatTakeOnlyTheNamedFiles) {
  // Given to the article's spisfiles column by hand, since Add does not set it. Its lines follow
  // the order of the entries in the package.
  const std::string list = "a.txt\r\nsub\\inner\\n.txt\r\nempty\r\n..\\out.txt\r\nbig.bin\r\n";
  for (const bool inParts : {false, true}) {
    const std::string label = inParts ? "in parts" : "in its value";
    const std::int64_t id = Add("Выбор", "текст", inParts ? "" : ThePackage());
    if (inParts) PutInMarkedParts(id, ThePackage());
    {
      // The braces close the connection before the tool is started on the same file.
      db::Connection connection(catalogue.Path());
      const db::CursorPtr names = connection.Prepare("UPDATE [table] SET spisfiles=? WHERE id=?");
      names->Bind(1, QString::fromStdString(list));
      names->BindInt(2, id);
      names->Run();
    }
    const std::string article = std::to_string(id);
    const fs::path target = scratch() / ("named " + label);
    // The first name is written with '/' although the list has '\'; both forms must find the
    // entry.
    const Result named = Run({"export", article, target.string(), "sub/inner/n.txt", "big.bin"});
    EXPECT_EQ(named.status, 0) << label << ": " << named.err;
    // The numbers 2 and 5 are the entries' positions in the package, not a count of the chosen
    // files.
    EXPECT_EQ(Relative(LinesOf(named.out), target.string()),
              (std::vector<std::string>{"Копируем файлы в: [<dir>/Статья_Выбор/]",
                                        "Копируем статью в: [<dir>/Статья_Выбор.txt]",
                                        "2: [sub\\inner\\n.txt]", "5: [big.bin]"}))
        << label;
    // The tree is compared whole, so a file that was not named, such as a.txt, would fail the
    // test, and so would a folder made for it.
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{
                                {"Статья_Выбор.txt", "текст"},
                                {"Статья_Выбор/", ""},
                                {"Статья_Выбор/sub/", ""},
                                {"Статья_Выбор/sub/inner/", ""},
                                {"Статья_Выбор/sub/inner/n.txt", "notes"},
                                {"Статья_Выбор/big.bin", std::string(3 << 20, 'b')}}))
        << label;

    // One name matches and the other does not. The check comes before the writing, so not even the
    // target folder is made for the name that matches.
    const fs::path untouched = scratch() / ("unmatched " + label);
    const Result unmatched = Run({"export", article, untouched.string(), "a.txt", "нет"});
    EXPECT_EQ(unmatched.status, 1) << label;
    EXPECT_EQ(unmatched.err, "velmora-catalogue: среди файлов статьи " + article + " нет «нет»\n");
    EXPECT_FALSE(fs::exists(untouched)) << label;

    // This name does match an entry, but the entry leads out of the article's folder. It is
    // skipped with a message and the status is 1. From Статья_Выбор, "..\out.txt" would land
    // directly in the target folder, which is the place looked at below.
    const fs::path hostile = scratch() / ("hostile " + label);
    const Result refused = Run({"export", article, hostile.string(), "../out.txt"});
    EXPECT_EQ(refused.status, 1) << label;
    EXPECT_NE(refused.out.find("Файл [..\\out.txt] пропущен"), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(hostile / "out.txt")) << label;

    const Result big = Run({"cat", article, "big.bin"});
    EXPECT_EQ(big.status, 0) << label << ": " << big.err;
    EXPECT_EQ(big.out, std::string(3 << 20, 'b')) << label;
    {
      // A writer at work leaves the reading to one connection, without waiting for it.
      const Writer writer(catalogue.Path());
      const Result during = Run({"cat", article, "big.bin"});
      EXPECT_EQ(during.status, 0) << label << ": " << during.err;
      EXPECT_EQ(during.out, std::string(3 << 20, 'b')) << label;
    }
    EXPECT_EQ(Run({"cat", article, "a.txt"}).out, "alpha") << label;
    // An entry without data is a success with empty output; the missing name below fails. A caller
    // can tell the two by the status.
    const Result empty = Run({"cat", article, "empty"});
    EXPECT_EQ(empty.status, 0) << label;
    EXPECT_EQ(empty.out, "") << label;
    const Result missing = Run({"cat", article, "b.txt"});
    EXPECT_EQ(missing.status, 1) << label;
    EXPECT_EQ(missing.err, "velmora-catalogue: среди файлов статьи " + article + " нет «b.txt»\n");
  }
  const Result noArticle = Run({"cat", "99", "a.txt"});
  EXPECT_EQ(noArticle.status, 1);
  EXPECT_EQ(noArticle.err, "velmora-catalogue: статьи с номером 99 в каталоге нет\n");
}

// An article without files gets its text file alone, no empty folder and no lines of its own: the
// closing line counts it.
TEST_F(CatalogueToolTest, ExportAllSavesEveryLiveArticleIntoAFolderOfItsOwn) {
  Add("Одна", "первая", ThePackage());
  Add("Одна", "вторая", std::nullopt);
  // This title cannot be a file name, so article 3 is the one that fails.
  Add("x/y", "не имя файла", Header(0));
  Add("В корзине", "нет", Header(0), false);
  const std::string longTitle = QString(255, QChar(u'Ж')).toStdString();
  Add(longTitle, "длинная", "");
  const fs::path target = scratch() / "all";

  // The ids are 1 to 5 and number 4 is in the bin, so four are attempted. Number 3 fails, which
  // leaves 3 of 4. Numbers 2 and 5 have no files, and number 5 has its name shortened: these are
  // the figures in the closing line.
  const Result result = Run({"export-all", target.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("статья 3 не сохранена"), std::string::npos) << result.err;
  const std::vector<std::string> lines = LinesOf(result.out);
  // A heading is printed for articles with a package, the failed number 3 included, and not for
  // numbers 2 and 5, which have none.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Статья 1:"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Статья 2:"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Статья 3:"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Статья 5:"), 0);
  EXPECT_EQ(result.out.find("Нет файлов"), std::string::npos) << result.out;
  ASSERT_GE(lines.size(), 2u);
  // An empty line sets the total apart from the reports of the articles.
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(),
            "Сохранено статей: 3 из 4 (без прикреплённых файлов: 2; с сокращёнными именами: 1). "
            "Не сохранено целиком: 1, причины названы в сообщениях об ошибках.");

  EXPECT_EQ(Tree(target / "1"), SavedByTheDialogsFunction("Одна", "первая", ThePackage()).tree);
  EXPECT_EQ(Tree(target / "2"),
            (std::map<std::string, std::string>{{"Статья_Одна.txt", "вторая"}}));
  // A failed article leaves no folder, so the folders present are the articles saved.
  EXPECT_FALSE(fs::exists(target / "3"));
  EXPECT_FALSE(fs::exists(target / "4"));
  // The length comes from the limit of 255 bytes for a file name: "Статья_" takes 13 bytes in
  // UTF-8, 119 letters of two bytes take 238, and ".txt" takes 4, together exactly 255.
  const std::string shortBase = "Статья_" + QString(119, QChar(u'Ж')).toStdString();
  EXPECT_EQ(Tree(target / "5"),
            (std::map<std::string, std::string>{{shortBase + ".txt", "длинная"}}));

  // Articles all saved whole: status 0, and a catalogue without files prints its count alone.
  catalogue.Exec("DELETE FROM [table] WHERE id IN (1, 3)");
  const Result quiet = Run({"export-all", (scratch() / "quiet").string()});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  // Articles 2 and 5 are left. With no failure the second sentence of the total is gone, and with
  // no files no heading or empty line precedes it.
  EXPECT_EQ(quiet.out,
            "Сохранено статей: 2 из 2 (без прикреплённых файлов: 2; с сокращёнными именами: 1).\n");
}

TEST_F(CatalogueToolTest, CheckSaysWhatIsDamagedAndNamesTheNewestGoodBackup) {
  testing::AddArticles(catalogue, 200);
  const Result sound = Run({"check"});
  EXPECT_EQ(sound.status, 0) << sound.err;
  EXPECT_EQ(sound.out, "Каталог «" + catalogue.Path().string() + "» исправен.\n");

  // The backup has to be made while the file is still whole, since the damaged check below must
  // name it as the newest good one.
  ASSERT_EQ(table::CatalogueBackup(catalogue.Path()).MakeStartBackup().outcome,
            table::BackupOutcome::Made);
  testing::OverwritePages(catalogue.Path(), 2, 1);
  const Result damaged = Run({"check"});
  EXPECT_EQ(damaged.status, 1);
  const std::vector<std::string> lines = LinesOf(damaged.out);
  // At least the heading, one indented line of damage and the line about the backup. How many
  // lines of damage there are is left open.
  ASSERT_GE(lines.size(), 3u) << damaged.out;
  EXPECT_EQ(lines.front(), "Каталог «" + catalogue.Path().string() + "» повреждён:");
  EXPECT_TRUE(lines[1].starts_with("  ")) << lines[1];
  // Compared by its start alone, because the date of the copy follows.
  EXPECT_TRUE(lines.back().starts_with("Последняя исправная резервная копия: «" +
                                       (catalogue.Dir() / "backups/items-daily.mdb").string() +
                                       "» (копия от "))
      << lines.back();
}

TEST_F(CatalogueToolTest, ReadingCommandsWorkWhileAnotherProgramWritesAndCompactWaits) {
  Add("Статья", "текст", ThePackage());
  // Stores 8 MiB and then drops them again. The space stays in the file as free pages, which gives
  // compact something to return.
  catalogue.Exec("INSERT INTO [table](nameitem, file) VALUES('крупная', zeroblob(8 << 20))");
  catalogue.Exec("UPDATE [table] SET file = NULL WHERE nameitem = 'крупная'");
  const auto before = fs::file_size(catalogue.Path());
  {
    // An uncommitted write is open during the whole block. The reading commands and the backup
    // must succeed without waiting for its end.
    const Writer writer(catalogue.Path());
    EXPECT_EQ(Run({"list"}).out, "1\tСтатья\n2\tкрупная\n");
    EXPECT_EQ(Run({"show", "1"}).out, "текст");
    EXPECT_EQ(Run({"export", "1", (scratch() / "out").string()}).status, 0);
    EXPECT_EQ(Run({"check"}).status, 0);
    const Result copied = Run({"backup", (scratch() / "copy.mdb").string()});
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.out,
              "Резервная копия записана: «" + (scratch() / "copy.mdb").string() + "» (" +
                  velmora::text::HumanSize(fs::file_size(scratch() / "copy.mdb")).toStdString() +
                  ").\n");

    // With a wait of 0 compact gives up at once. The hint about --wait is the one main adds for a
    // busy catalogue.
    const Result busy = Run({"--wait", "0", "compact"});
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.err.find("занят другой программой"), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find("--wait"), std::string::npos) << busy.err;
  }
  // Two rows: the copy was taken while the row 'open' was uncommitted, and that row is not in it.
  EXPECT_EQ(testing::ScalarOf(scratch() / "copy.mdb", "SELECT count(*) FROM [table]"), 2);
  // An existing file is not overwritten, not even an earlier backup by the same command.
  const Result again = Run({"backup", (scratch() / "copy.mdb").string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("уже существует"), std::string::npos) << again.err;

  // A write that ends within the wait is waited for.
  std::optional<Writer> writer(std::in_place, catalogue.Path());
  // Commits after half a second, well within the ten seconds compact is told to wait, so compact
  // has to meet the lock first and then get through.
  std::thread commit([&writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NO_THROW(writer->connection.Commit());
  });
  const Result compacted = Run({"--wait", "10", "compact"});
  // Joined before the reset, because the thread uses the Writer until its commit is done.
  commit.join();
  writer.reset();
  EXPECT_EQ(compacted.status, 0) << compacted.err;
  EXPECT_TRUE(compacted.out.starts_with("Каталог сжат: было ")) << compacted.out;
  // The freed 8 MiB are given back; the package stays.
  EXPECT_LT(fs::file_size(catalogue.Path()), before - (std::uintmax_t{7} << 20));
  // The write-ahead log may remain as a file, but it must be empty; otherwise space would merely
  // have moved from the catalogue to the log.
  EXPECT_FALSE(fs::exists(catalogue.Path().string() + "-wal") &&
               fs::file_size(catalogue.Path().string() + "-wal") > 0);
  // One 'open' row: the first Writer's was rolled back, the second's committed. The compaction
  // lost none of the others.
  EXPECT_EQ(Run({"list"}).out, "1\tСтатья\n2\tкрупная\n3\topen\n");
}

TEST_F(CatalogueToolTest, BadCallsAreRefusedOnStandardErrorAndCreateNothing) {
  const std::string missing = (scratch() / "missing.mdb").string();
  // 8192 letters: large enough to be a file of several pages, yet without a database header.
  testing::WriteFile(scratch() / "foreign.mdb", std::string(8192, 'f'));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 stands for a wrong call, found before a catalogue is opened; status 1 for a right
  // call on something that is not a catalogue. "-1" comes after the command, so it is read as an
  // article number and not as an option.
  const std::vector<Case> cases = {
      {{}, 2, "не указана команда"},
      {{"frob"}, 2, "неизвестная команда «frob»"},
      {{"--frob", "list"}, 2, "неизвестный параметр «--frob»"},
      {{"list", "extra"}, 2, "команде list можно указать только --bin"},
      {{"show"}, 2, "команде show нужно аргументов: 1"},
      {{"show", "12x"}, 2, "номер статьи — не число: «12x»"},
      {{"show", "-1"}, 2, "номер статьи — не число: «-1»"},
      {{"export", "1"}, 2, "команде export нужно аргументов: 2"},
      {{"check", "now"}, 2, "команде check нужно аргументов: 0"},
      {{"-w", "soon", "list"}, 2, "время ожидания — не число: «soon»"},
      {{"-c"}, 2, "у параметра -c нет значения"},
      {{"-c", scratch().string(), "list"}, 1, "— не файл"},
      {{"-c", (scratch() / "foreign.mdb").string(), "list"}, 1, "это не база данных"},
  };
  for (const Case& c : cases) {
    const Result result = RunIn(scratch(), c.args);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_TRUE(result.err.starts_with("velmora-catalogue: ")) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    if (c.status == 2) {
      EXPECT_NE(result.err.find("velmora-catalogue --help"), std::string::npos);
    }
  }

  // Copy is not in this list, since it takes its source as an argument and does not look at -c.
  const std::vector<std::vector<std::string>> everyCommand = {
      {"list"},  {"show", "1"},          {"export", "1", "d"}, {"export-all", "d"},
      {"check"}, {"backup", "copy.mdb"}, {"compact"}};
  for (std::vector<std::string> args : everyCommand) {
    args.insert(args.begin(), {"-c", missing});
    const Result result = RunIn(scratch(), args);
    // The command's name has moved to index 2, behind "-c" and the path.
    EXPECT_EQ(result.status, 1) << args[2];
    EXPECT_EQ(result.err, "velmora-catalogue: каталог «" + missing +
                              "» не найден; другой каталог задаёт параметр --catalogue\n");
  }
  const Result byDefault = RunIn(scratch(), {"list"});
  EXPECT_EQ(byDefault.status, 1);
  EXPECT_NE(byDefault.err.find("каталог «items.mdb» не найден"), std::string::npos);
  // One check for the whole test: no folder "d", no copy.mdb, no empty catalogue under the missing
  // names, and the foreign file unchanged.
  EXPECT_EQ(Tree(scratch()),
            (std::map<std::string, std::string>{{"foreign.mdb", std::string(8192, 'f')}}));
}

TEST_F(CatalogueToolTest, ANewerCatalogueIsRefusedAndAnOlderOneReadAsItIs) {
  Add("Заметки", "текст");
  // The version number kept in the file is raised to 2, which the tool takes for a newer catalogue
  // and names in its message.
  catalogue.Exec("PRAGMA user_version=2");
  // Taken after the version is raised, so that later differences can come just from the commands.
  const std::string before = catalogue.Bytes();
  const std::vector<std::vector<std::string>> reading = {
      {"list"},
      {"show", "1"},
      {"export", "1", "out"},
      {"export-all", "out"},
      {"copy", catalogue.Path().string(), "copy.mdb"}};
  for (const std::vector<std::string>& command : reading) {
    const Result refused = Run(command);
    EXPECT_EQ(refused.status, 1) << command[0];
    EXPECT_EQ(refused.out, "") << command[0];
    EXPECT_NE(refused.err.find("сделан более новой версией Velmora"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("версии 2"), std::string::npos) << refused.err;
  }
  // The file's own care knows nothing of the articles' tables.
  EXPECT_EQ(Run({"check"}).status, 0);
  // The file is compared byte by byte: neither the refused commands nor check may write to it.
  EXPECT_EQ(catalogue.Bytes(), before);
  EXPECT_TRUE(fs::is_empty(scratch()));

  // An older catalogue, made with the earlier table and without a version number, so user_version
  // is 0.
  const fs::path older = scratch() / "older.mdb";
  db::CreateDatabase(older, ("BEGIN;" + std::string(table::kOlderTable) +
                             "INSERT INTO [table](nameitem) VALUES('Старая');COMMIT;")
                                .c_str());
  const Result listed = RunIn(scratch(), {"--catalogue", older.string(), "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "1\tСтарая\n");
  // Still 0: the listing did not bring the file up to the present version. Nor did it make a
  // backup, as the next line shows.
  EXPECT_EQ(testing::ScalarOf(older, "PRAGMA user_version"), 0);
  EXPECT_FALSE(fs::exists(table::BackupFolder(older)));
}

TEST_F(CatalogueToolTest, ImportAccessRefusesBadInputAndLeavesEverythingAsItWas) {
  const fs::path fixtures = VELMORA_JET_FIXTURES;
  // A genuine Access file without a table named "table", so it gets as far as the search for the
  // articles and fails there.
  const std::string nwind = (fixtures / "nwind.mdb").string();
  testing::WriteFile(scratch() / "text.mdb", "just text");
  Add("Своя", "текст");
  const std::string before = catalogue.Bytes();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // The status 2 cases fail while the arguments are read. In the case with a source alone the
  // target is the fixture's catalogue, which already holds an article and must come out unchanged.
  const std::vector<Case> cases = {
      {{"import-access"}, 2, "команде import-access нужен файл Access"},
      {{"import-access", "a", "b", "c"}, 2, "команде import-access нужен файл Access"},
      {{"import-access", "--frob", nwind}, 2, "у команды import-access нет параметра «--frob»"},
      {{"import-access", nwind}, 1, "В файле «" + nwind + "» нет таблицы «table»"},
      {{"import-access", nwind, "new.mdb"}, 1, "нет таблицы «table»"},
      {{"import-access", "text.mdb", "new.mdb"},
       1,
       "Файл «text.mdb» — не база Microsoft Access (Jet)"},
      {{"import-access", "missing.mdb", "new.mdb"}, 1, "Файл «missing.mdb» не найден"},
      {{"import-access", "--codepage", "NO-SUCH", nwind, "new.mdb"},
       1,
       "неизвестная кодировка «NO-SUCH»"},
  };
  for (const Case& c : cases) {
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // Neither the catalogue that was the default target nor the scratch folder has changed: no
  // new.mdb, and no helper file beside the sources.
  EXPECT_EQ(catalogue.Bytes(), before);
  EXPECT_EQ(Tree(scratch()), (std::map<std::string, std::string>{{"text.mdb", "just text"}}));
}

// Files that make mdbtools' library loop, swell, flood its messages or crash end within
// seconds, the source untouched and nothing made, with the message and none of libmdb's own.
TEST_F(CatalogueToolTest, ImportAccessRefusesAFileThatTakesItsReaderDown) {
  for (const testing::HostileFile& hostile : testing::HostileFiles()) {
    // Names the file in every failure message of this round, since the checks below are the same
    // for all of them.
    SCOPED_TRACE(hostile.what);
    testing::WriteFile(scratch() / "old.mdb", hostile.bytes);
    const Result result = Run({"import-access", "old.mdb", "new.mdb"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(
        "velmora-catalogue: Файл «old.mdb» не прочитан: файл повреждён или не является базой "
        "Access ("))
        << result.err;
    EXPECT_NE(result.err.find(hostile.cause), std::string::npos) << result.err;
    // Exactly one line break, the one the tool ends its message with. A message printed by the
    // library itself would add another.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(Tree(scratch()), (std::map<std::string, std::string>{{"old.mdb", hostile.bytes}}));
  }
}

// Every article of a catalogue (file or server) as the engine reads it, in id order: its columns,
// NULL told from empty, and its whole package.
std::vector<std::string> ArticlesOf(const std::string& address) {
  db::Connection connection(address);
  // A dele of 1 marks a live article and 0 one in the bin. The last column says whether the file
  // value itself is NULL.
  const db::CursorPtr read = connection.Prepare(
      "SELECT id, nameitem, item, spisfiles, dele, file IS NULL FROM [table] ORDER BY id");
  std::vector<std::string> articles;
  while (read->Step()) {
    std::string article = std::to_string(read->Int(0));
    // Title, text and list of file names. An absent value is written |NULL and an empty one |'',
    // so a copy that turned one into the other is noticed.
    for (int column = 1; column <= 3; ++column) {
      const QVariant value = read->Value(column);
      article += value.isValid() ? "|'" + value.toString().toStdString() + "'" : "|NULL";
    }
    article += "|dele=" + std::to_string(read->Int(4)) + "|";
    // Reads the package wherever it lies, in the row's value or in parts.
    const auto package = table::OpenStoredPackage(connection, read->Int(0));
    std::string bytes(package->Size(), '\0');
    if (!bytes.empty()) table::ReadExactly(*package, 0, bytes.data(), bytes.size());
    // NULL is written just when there are no bytes and the column is NULL. Bytes come first,
    // because a package kept in parts has content whatever the column holds. A full line looks
    // like 1|'Новая статья'|NULL|NULL|dele=1|NULL.
    article += bytes.empty() && read->Int(5) != 0 ? "NULL" : "'" + bytes + "'";
    articles.push_back(std::move(article));
  }
  return articles;
}

// The first column of the first row, or -1 when there is no row.
std::int64_t ScalarOn(const std::string& address, const std::string& sql) {
  db::Connection connection(address);
  const db::CursorPtr read = connection.Prepare(sql);
  return read->Step() ? read->Int(0) : -1;
}

// The id a new article gets in the catalogue.
std::int64_t AddedId(const std::string& address) {
  // Really adds an article, so it must come after the comparisons of the contents.
  db::Connection connection(address);
  connection.Prepare(table::AddStatement().toStdString())->Run();
  return connection.LastInsertRowid();
}

bool ServerHoldsCatalogue(const std::string& address) {
  db::Connection connection(address);
  return table::HoldsCatalogue(connection);
}

// The pattern repeats after 251 bytes, a prime, so blocks of a power of two in size do not begin
// alike: blocks swapped, repeated or left out change the result. Index 36 gives 252 % 251 = 1. The
// values run from 0 to 250, zero bytes included.
std::string Patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

TEST_F(CatalogueToolTest, CopyTakesAFileToAServerAndBackWithEveryArticleAndItsId) {
  VELMORA_SKIP_WITHOUT_SERVER();
  // The ids have gaps, so copying by renumbering would be noticed. The rows cover a quote in the
  // title, CR LF, NULL and empty values side by side, a package with a zero byte, and with false
  // in dele an article in the bin.
  catalogue.Exec(
      "INSERT INTO [table](id, nameitem, item, spisfiles, dele, file) VALUES"
      "(2, 'Заметки ''в кавычках''', 'Строка' || char(13,10) || 'ещё', 'a.txt' || char(13,10),"
      " true, x'00ff01'),"
      "(3, NULL, NULL, NULL, true, NULL),"
      "(5, 'В корзине', '', 'b.txt', false, x''),"
      "(6, 'Части', 'текст', NULL, true, NULL)");
  // Gives row 6, made without a file value, a package in ten parts of 100 bytes.
  PutInMarkedParts(6, Patterned(1000));
  // Larger than a server keeps in one value: from the file's value into parts and back.
  const std::int64_t large = Add("Большая", "т", Patterned((5 << 20) + 7));
  // A deleted article's id is not given again, in the copies either.
  catalogue.Exec(
      "INSERT INTO [table](id, nameitem) VALUES(12, 'удалена'); DELETE FROM [table] WHERE id=12");
  const std::vector<std::string> articles = ArticlesOf(catalogue.Path());
  // Rows 2, 3, 5 and 6, and the large one added after them; row 12 has been deleted.
  ASSERT_EQ(articles.size(), 5u);

  const testing::ServerDatabase server;
  const Result there = RunIn(scratch(), {"copy", catalogue.Path().string(), server.Uri()});
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(there.err, "");
  EXPECT_TRUE(there.out.starts_with("Каталог «" + catalogue.Path().string() + "» скопирован в «"))
      << there.out;
  // The one in the bin is number 5.
  EXPECT_NE(there.out.find(": статей 5 (в корзине 1), пакетов "), std::string::npos) << there.out;
  EXPECT_EQ(ArticlesOf(server.Uri()), articles);
  // More than one part shows that the large package was really split on the server; equal contents
  // alone would not prove it.
  EXPECT_GT(ScalarOn(server.Uri(),
                     "SELECT count(*) FROM package_parts WHERE article=" + std::to_string(large)),
            1);

  const Result back = RunIn(scratch(), {"copy", server.Uri(), "back.mdb"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(ArticlesOf((scratch() / "back.mdb").string()), articles);

  // Row 12 was deleted before the copy, yet the next id is 13 on the server and in the file: the
  // copy carries the id counter along, not just the highest id present, which is 7.
  for (const std::string& copy : {server.Uri(), (scratch() / "back.mdb").string()}) {
    EXPECT_EQ(AddedId(copy), 13) << copy;
  }
}

// A file made with 4 KiB pages, as every catalogue was before larger ones, keeps them through
// writes, compaction and its backups; new files, a copy of it among them, get the larger size.
TEST_F(CatalogueToolTest, NewFilesGetTheCataloguePageSizeAndAnOlderFileKeepsItsOwn) {
  // If new files also got 4096 bytes, the comparisons below would hold without telling the two
  // cases apart.
  static_assert(table::kFilePageSize != 4096);
  const auto pageSize = [](const fs::path& file) {
    return ScalarOn(file.string(), "PRAGMA page_size");
  };
  EXPECT_EQ(pageSize(catalogue.Path()), table::kFilePageSize);

  const fs::path older = scratch() / "older.mdb";
  // The page size comes before the first table, because SQLite applies it while the database is
  // still empty.
  db::CreateDatabase(
      older, ("PRAGMA page_size=4096;BEGIN;" + table::FileCatalogueSchema() + "COMMIT;").c_str());
  {
    db::Connection connection(older);
    testing::AddExactArticle(connection, "Заметки", "текст", true, ThePackage());
    testing::AddExactArticle(connection, "Удалённая", std::nullopt, false);
  }
  // The four ways a file is rewritten or copied: compaction in place, a backup to a named file, a
  // kept backup and a new catalogue. Copy ignores the --catalogue put in front and reads its own
  // argument.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"compact"},
                                                  {"backup", "checked.mdb"},
                                                  {"backup"},
                                                  {"copy", older.string(), "copy.mdb"}}) {
    std::vector<std::string> args = {"--catalogue", older.string()};
    args.insert(args.end(), command.begin(), command.end());
    const Result done = RunIn(scratch(), args);
    EXPECT_EQ(done.status, 0) << command[0] << ": " << done.err;
  }
  EXPECT_EQ(pageSize(older), 4096);
  EXPECT_EQ(pageSize(scratch() / "checked.mdb"), 4096);
  const std::vector<table::BackupFile> backups = table::ListBackups(older);
  // Without this check an empty list would let the loop below pass without comparing anything.
  EXPECT_FALSE(backups.empty());
  for (const table::BackupFile& backup : backups) EXPECT_EQ(pageSize(backup.file), 4096);
  EXPECT_EQ(pageSize(scratch() / "copy.mdb"), table::kFilePageSize);
  // A different page size must not change the contents.
  EXPECT_EQ(ArticlesOf((scratch() / "copy.mdb").string()), ArticlesOf(older.string()));
}

TEST_F(CatalogueToolTest, ACopiedFileFindsThroughItsIndexWhatAScanFindsAndLaterArticlesToo) {
  // A set of articles made for search tests. The copied file, not the source, is then opened and
  // its index compared.
  catalogue.Exec(table::kSearchArticles);
  const Result copied = RunIn(scratch(), {"copy", catalogue.Path().string(), "copy.mdb"});
  ASSERT_EQ(copied.status, 0) << copied.err;
  db::Connection connection(scratch() / "copy.mdb");
  table::ExpectTheIndexAfterABulkInsert(connection);
}

TEST_F(CatalogueToolTest, CopyRefusesATargetThatIsNotNewAndChangesNothing) {
  VELMORA_SKIP_WITHOUT_SERVER();
  Add("Своя", "текст");
  const testing::ServerDatabase held;
  const testing::ServerDatabase bare;
  {
    db::Connection connection(held.Uri());
    table::CreateEmptyCatalogue(connection);
  }
  // Puts one article into the target, so that overwriting or emptying it would show in the last
  // comparison.
  AddedId(held.Uri());
  testing::WriteFile(scratch() / "taken.mdb", "taken");
  // A link to nothing. A plain test for existence follows the link and says no, yet the name is
  // taken and the copy must refuse it.
  fs::create_symlink("nowhere.mdb", scratch() / "link.mdb");
  const std::map<std::string, std::string> files = Tree(scratch());
  const std::string before = catalogue.Bytes();
  // A password written into the address is never shown.
  const char* password = std::getenv("PGPASSWORD");
  // The case with the password has to get as far as the catalogue on the server, so the real one
  // is used where it is set, and an invented one otherwise.
  const std::string secret = password != nullptr && *password != '\0' ? password : "Zx9-secret";
  std::string withPassword = held.Uri();
  // Turns user@host into user:secret@host. The address of the test database must hold an '@' for
  // this.
  withPassword.insert(withPassword.find('@'), ":" + secret);
  const std::string source = catalogue.Path().string();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // The targets are, in turn, a file, a dangling link, the source itself and a database that holds
  // a catalogue. Then come two unsuitable sources, a folder that does not exist, a server that
  // does not answer and a missing argument.
  const std::vector<Case> cases = {
      {{"copy", source, "taken.mdb"}, 1, "файл «taken.mdb» уже существует"},
      {{"copy", source, "link.mdb"}, 1, "файл «link.mdb» уже существует"},
      {{"copy", source, source}, 1, "уже существует"},
      {{"copy", source, withPassword}, 1, "уже есть каталог"},
      {{"copy", "missing.mdb", "new.mdb"}, 1, "каталог «missing.mdb» не найден"},
      {{"copy", bare.Uri(), "new.mdb"}, 1, "нет каталога статей"},
      {{"copy", source, "no/such.mdb"}, 1, "нет; файл «no/such.mdb» не создан"},
      {{"copy", source, "postgresql://localhost:1/x"}, 1, "Не удалось подключиться к серверу"},
      {{"copy", source}, 2, "команде copy нужно аргументов: 2"},
  };
  for (const Case& c : cases) {
    const Result result = RunIn(scratch(), c.args);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Checked for every case, although just one address carries the password.
    EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    // Server messages can end in a line break of their own. Fail strips it, so the output ends in
    // a single one.
    EXPECT_FALSE(result.err.ends_with("\n\n")) << result.err;
  }
  EXPECT_EQ(Tree(scratch()), files);
  EXPECT_EQ(catalogue.Bytes(), before);
  EXPECT_EQ(ArticlesOf(held.Uri()),
            std::vector<std::string>{"1|'Новая статья'|NULL|NULL|dele=1|NULL"});
  // Being read as a source must not turn the bare database into a catalogue.
  EXPECT_FALSE(ServerHoldsCatalogue(bare.Uri()));
}

TEST_F(CatalogueToolTest, ACopyThatFailsHalfWayLeavesNoCatalogueBehind) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const testing::ServerDatabase server;
  struct Case {
    const char* name;
    std::string bad;  // an article the target cannot take as it is
    std::string target;
    std::string message;
  };
  // The bad article is always the second row, hence the number 2 in the messages. The title has
  // 300 letters and the server's column takes 255. The byte ff occurs nowhere in valid UTF-8.
  const std::vector<Case> cases = {
      {"a title longer than the server's column",
       "INSERT INTO [table](nameitem) VALUES('" + std::string(300, 'x') + "')", server.Uri(),
       "255"},
      {"a text that is not UTF-8",
       "INSERT INTO [table](nameitem, item) VALUES('Текст', CAST(x'ff41' AS TEXT))", "new.mdb",
       "текст статьи 2 не в кодировке UTF-8"},
      // A server's text holds no zero byte, which libpq would cut the text at.
      {"a text holding a zero byte",
       "INSERT INTO [table](nameitem, item) VALUES('Текст', 'до' || char(0) || 'после')",
       server.Uri(), "В тексте статьи 2 есть символ с кодом 0"},
      {"a title holding a zero byte",
       "INSERT INTO [table](nameitem) VALUES('до' || char(0) || 'после')", server.Uri(),
       "В названии статьи 2 есть символ с кодом 0"},
  };
  for (const Case& c : cases) {
    // A new source for each case, so that the bad article of one does not fail the next.
    const testing::CatalogueFile source;
    // Stored in parts on the server, so that the parts' tables are made before the failure.
    source.Exec("INSERT INTO [table](nameitem, file) VALUES('Большая', zeroblob(5 << 20))");
    source.Exec(c.bad);
    const std::string before = source.Bytes();
    const Result result = RunIn(scratch(), {"copy", source.Path().string(), c.target});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(source.Bytes(), before) << c.name;
  }
  // Holds for the case with a file target: neither new.mdb nor a file under a temporary name is
  // left.
  EXPECT_TRUE(fs::is_empty(scratch()));
  EXPECT_FALSE(ServerHoldsCatalogue(server.Uri()));
  // Stronger than having no catalogue: not a single table remains in the schema, the parts' tables
  // that were made before the failure included.
  EXPECT_EQ(
      ScalarOn(server.Uri(), "SELECT count(*) FROM pg_tables WHERE schemaname=current_schema()"),
      0);
}

// The tool started in `directory` with its output thrown away; killed and reaped with this.
class Running {
 public:
  Running(const fs::path& directory, const std::vector<std::string>& args) {
    // Owns the words for the duration of the spawn. The pointers in argv lead into these strings,
    // so the vector must not change after they are taken; the null pointer ends the list.
    std::vector<std::string> words = {VELMORA_CATALOGUE_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Relative names such as new.mdb then mean files in `directory`.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Standard error goes to a file, which Err reads.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT,
                                     0600);
    // The tool inherits the test program's environment; unlike RunIn, this sets no settings folder
    // of its own.
    EXPECT_EQ(posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Running() {
    // Stop sets the id to -1 once the process is reaped, so a process already waited for is not
    // signalled again: its number might belong to another one by then.
    if (pid_ > 0) Stop(SIGKILL);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Waits until `reached` holds (at most a minute), then sends the signal; the exit status, or
  // -1 when the signal ended the tool.
  int StopWhen(const std::function<bool()>& reached, int signal) {
    // 12000 rounds of 5 ms are the minute, not counting the time that `reached` itself takes.
    for (int i = 0; i < 12000 && !reached(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more, so that running out of time is a failure. The signal is sent all the same,
    // and the process is reaped.
    EXPECT_TRUE(reached()) << "the copy ended before it was half-way";
    return Stop(signal);
  }
  std::string Err() const { return ReadFile(err_); }
  // Waits for the tool to end; its exit status.
  int Wait() { return Stop(0); }

 private:
  // Signal 0 sends nothing and just waits. The wait has no time limit. A process ended by a signal
  // gives -1, one that handled it and exited gives its own status.
  int Stop(int signal) {
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  QTemporaryDir streams_;
  // Built from streams_, so it has to stay declared after it: members are initialised in the order
  // of their declaration.
  const std::string err_ = streams_.path().toStdString() + "/err";
  pid_t pid_ = -1;
};

// The bytes of every file in `directory` whose name starts with `prefix`.
std::uintmax_t BytesOf(const fs::path& directory, const std::string& prefix) {
  // A folder that cannot be opened counts as 0 bytes instead of throwing, which suits polling
  // while the tool works.
  std::uintmax_t bytes = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) {
    if (entry.path().filename().string().starts_with(prefix)) bytes += entry.file_size(ignored);
  }
  return bytes;
}

// A source that takes a while to copy: 40 articles of 1 MiB.
void FillForALongCopy(const testing::CatalogueFile& source) {
  // Random bytes do not compress, so the target really grows by about 1 MiB for each article. The
  // tests that wait for 8 MiB depend on it.
  for (int i = 0; i < 40; ++i) {
    source.Exec("INSERT INTO [table](nameitem, file) VALUES('Статья " + std::to_string(i) +
                "', randomblob(1 << 20))");
  }
}

// kill -9 at any moment of a copy leaves no catalogue under the target's name, and the copy
// done again is whole.
TEST_F(CatalogueToolTest, ACopyToAFileKilledHalfWayLeavesNoTargetAndARetryCopiesEverything) {
  FillForALongCopy(catalogue);
  const std::string source = catalogue.Path().string();
  {
    // The braces end this process before the checks and before the second copy starts.
    Running copy(scratch(), {"copy", source, "new.mdb"});
    // The copy is written under a name that begins with the target's and a dot. 8 of about 40 MiB
    // means that it is well under way and far from its end.
    copy.StopWhen([&] { return BytesOf(scratch(), "new.mdb.") > (std::uintmax_t{8} << 20); },
                  SIGKILL);
  }
  EXPECT_FALSE(fs::exists(scratch() / "new.mdb"));
  // Uses the same target in the same folder: whatever the killed copy left under its temporary
  // name must not stand in the way.
  const Result again = RunIn(scratch(), {"copy", source, "new.mdb"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ArticlesOf((scratch() / "new.mdb").string()), ArticlesOf(source));
}

TEST_F(CatalogueToolTest, ACopyToAServerKilledHalfWayLeavesNoCatalogueAndARetryCopiesEverything) {
  VELMORA_SKIP_WITHOUT_SERVER();
  FillForALongCopy(catalogue);
  const std::vector<std::string> articles = ArticlesOf(catalogue.Path());
  const std::string source = catalogue.Path().string();
  const testing::ServerDatabase server;
  const auto serverBytes = [&server] {
    return ScalarOn(server.Uri(), "SELECT pg_database_size(current_database())");
  };
  // A database without a catalogue already takes up space, so growth is measured from here.
  const std::int64_t empty = serverBytes();
  {
    Running copy(scratch(), {"copy", source, server.Uri()});
    // Every question opens a connection of its own; the growth shows on the server while the
    // copy's transaction is still open.
    copy.StopWhen([&] { return serverBytes() > empty + (8 << 20); }, SIGKILL);
  }
  EXPECT_FALSE(ServerHoldsCatalogue(server.Uri()));
  // Goes into the same database, so nothing of the broken copy may make it look taken.
  const Result there = RunIn(scratch(), {"copy", source, server.Uri()});
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(ArticlesOf(server.Uri()), articles);
}

// A file made at the target while the copy runs is never overwritten; the copy goes.
TEST_F(CatalogueToolTest, ACopyLeavesAFileMadeAtItsTargetMeanwhile) {
  FillForALongCopy(catalogue);
  Running copy(scratch(), {"copy", catalogue.Path().string(), "new.mdb"});
  // Waits as StopWhen does but sends no signal, because here the copy has to run on to its last
  // step and find the name taken.
  for (int i = 0; i < 12000 && BytesOf(scratch(), "new.mdb.") < (std::uintmax_t{8} << 20); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  testing::WriteFile(scratch() / "new.mdb", "mine");
  EXPECT_EQ(copy.Wait(), 1);
  EXPECT_NE(copy.Err().find("«new.mdb»"), std::string::npos) << copy.Err();
  // The other file keeps its bytes, and the copy has removed its own temporary file.
  EXPECT_EQ(Tree(scratch()), (std::map<std::string, std::string>{{"new.mdb", "mine"}}));
}

// A closed terminal stops a copy as Ctrl+C does: it says so and leaves nothing behind.
TEST_F(CatalogueToolTest, ACopyStoppedByASignalSaysSoAndLeavesNothing) {
  FillForALongCopy(catalogue);
  // The three rounds share the target's name, which works because each one leaves the folder
  // empty.
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Running copy(scratch(), {"copy", catalogue.Path().string(), "new.mdb"});
    // The status 1 matters: -1 would mean that the signal killed the tool, with no chance to clean
    // up.
    EXPECT_EQ(
        copy.StopWhen([&] { return BytesOf(scratch(), "new.mdb.") > (std::uintmax_t{8} << 20); },
                      signal),
        1);
    EXPECT_EQ(copy.Err(), "velmora-catalogue: копирование прервано; каталог «new.mdb» не создан\n");
    EXPECT_TRUE(fs::is_empty(scratch()));
  }
}

// The server goes away while export-all writes: the tool says where it stopped and that what it
// wrote before is whole, and it is.
TEST_F(CatalogueToolTest, ExportAllSaysWhatItWroteWhenTheServerGoesAway) {
  VELMORA_SKIP_WITHOUT_SERVER();
  // 1 MiB for each of 40 articles makes the export last long enough to be cut off midway.
  const std::string package = Header(1) + Counted("data.bin") + Counted(Patterned(1 << 20));
  for (int i = 1; i <= 40; ++i) Add("Статья " + std::to_string(i), "текст", package);
  const testing::ServerDatabase server;
  ASSERT_EQ(Run({"copy", catalogue.Path().string(), server.Uri()}).status, 0);
  const fs::path target = scratch() / "all";

  Running exporting(scratch(), {"-c", server.Uri(), "export-all", target.string()});
  // The folder of article 5 appears once its saving has begun, so articles 1 to 4 are complete by
  // then.
  for (int i = 0; i < 12000 && !fs::exists(target / "5"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Ends the other sessions on this database, but not the one asking. The count makes the server
  // go through every matching session for a single result row, and one row is all that ScalarOn
  // reads.
  ScalarOn(server.Uri(),
           "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
           "datname=current_database() AND pid<>pg_backend_pid()");
  EXPECT_EQ(exporting.Wait(), 1);

  const std::string err = exporting.Err();
  // Counts the folders from 1 up to the first gap; articles are exported in the order of their
  // ids.
  std::size_t written = 0;
  while (fs::exists(target / std::to_string(written + 1))) ++written;
  // Four, not five, because the folder of article 5 may have been taken away again if the cut came
  // during its saving.
  ASSERT_GE(written, 4u) << err;
  // With 40 the connection would have been cut too late, and the test would show nothing.
  ASSERT_LT(written, 40u) << err;
  const std::string stopped = std::to_string(written + 1);
  // The server is found gone by the statement that reads the next row or package.
  const std::vector<std::string> lines = LinesOf(err);
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_TRUE(
      lines[0].starts_with("velmora-catalogue: выгрузка остановлена на статье " + stopped + ": "))
      << err;
  EXPECT_TRUE(lines[0].find("связь с сервером каталога «" + server.Uri() + "» потеряна") !=
                  std::string::npos ||
              lines[0].find("не удалось прочитать пакет статьи " + stopped) != std::string::npos)
      << err;
  // With 6 written, for example, the export stopped at 7, and 39 - 6 = 33 more follow, numbers 8
  // to 40.
  EXPECT_EQ(lines[1], "velmora-catalogue: записаны целиком статей: " + std::to_string(written) +
                          " из 40; статья " + stopped + " и следующие за ней (" +
                          std::to_string(39 - written) + ") не записаны");
  // No other entry in the folder: the article at which it stopped leaves no half-filled folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(written));
  for (std::size_t id = 1; id <= written; ++id) {
    EXPECT_EQ(Tree(target / std::to_string(id)),
              SavedByTheDialogsFunction("Статья " + std::to_string(id), "текст", package).tree)
        << id;
  }
}

TEST_F(CatalogueToolTest, ReadingCommandsTakeAServerAndTheFileCareCommandsRefuseOne) {
  VELMORA_SKIP_WITHOUT_SERVER();
  // Beyond one part on the server, so that the export reads its parts in order.
  const std::string large = Header(1) + Counted("large.bin") + Counted(Patterned((9 << 20) + 3));
  // Two live articles and one in the bin, with ids 1 to 3. The copy keeps the ids, so the server's
  // output can be compared with the file's.
  Add("Заметки", "Строка\r\nещё", ThePackage());
  Add("Большая", "", large);
  Add("В корзине", "старое", std::nullopt, false);
  const testing::ServerDatabase server;
  ASSERT_EQ(Run({"copy", catalogue.Path().string(), server.Uri()}).status, 0);

  // Run puts the file's --catalogue in front; this later -c replaces it with the server.
  const Result live = Run({"-c", server.Uri(), "list"});
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_EQ(live.out, Run({"list"}).out);
  EXPECT_EQ(Run({"-c", server.Uri(), "list", "--bin"}).out, "3\tВ корзине\n");
  EXPECT_EQ(Run({"-c", server.Uri(), "show", "1"}).out, "Строка\r\nещё");
  EXPECT_EQ(Run({"-c", server.Uri(), "show", "99"}).err,
            "velmora-catalogue: статьи с номером 99 в каталоге нет\n");
  const Result all = Run({"-c", server.Uri(), "export-all", (scratch() / "all").string()});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(Tree(scratch() / "all" / "1"),
            SavedByTheDialogsFunction("Заметки", "Строка\r\nещё", ThePackage()).tree);
  EXPECT_EQ(Tree(scratch() / "all" / "2"), SavedByTheDialogsFunction("Большая", "", large).tree);

  // These three deal with the file itself, so they name the command and refuse instead of trying.
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"check"}, {"backup", "copy.mdb"}, {"compact"}}) {
    std::vector<std::string> args = {"-c", server.Uri()};
    args.insert(args.end(), command.begin(), command.end());
    const Result refused = RunIn(scratch(), args);
    EXPECT_EQ(refused.status, 1) << command[0];
    EXPECT_NE(refused.err.find("команда " + command[0] + " работает только с файлом каталога"),
              std::string::npos)
        << refused.err;
  }
  EXPECT_FALSE(fs::exists(scratch() / "copy.mdb"));
}

TEST_F(CatalogueToolTest, BackupsShowsAndChangesTheSettingsAndBackupFollowsThem) {
  Add("Статья", "текст");
  // A settings folder of this test's own, so that its changes do not reach the folder the other
  // tests share.
  const fs::path config = scratch() / "config";
  const fs::path settingsFile = config / "velmora/velmora.conf";
  // Takes the place of the fixture's Run, which would use the shared empty settings.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--catalogue", catalogue.Path().string()});
    return RunIn(scratch(), args, config);
  };
  const std::string margin =
      "Копии всегда оставляют на диске свободными 5 % его объёма, но не "
      "меньше 1,0 ГБ.";
  // No settings file exists yet. The command says so, shows the values in force, and its last line
  // says that there are no copies.
  const Result defaults = run({"backups"});
  EXPECT_EQ(defaults.status, 0) << defaults.err;
  EXPECT_EQ(LinesOf(defaults.out),
            (std::vector<std::string>{
                "Настройки резервных копий: «" + settingsFile.string() +
                    "» (файла нет: всё по умолчанию)",
                "enabled = true", "folder = backups", "keep = daily, weekly, monthly", margin,
                "Резервные копии каталога «" + catalogue.Path().string() + "» — в папке «" +
                    (catalogue.Dir() / "backups").string() + "»:",
                "  нет"}));

  const fs::path copies = scratch() / "копии";
  const Result changed =
      run({"backups", "--off", "--keep", "weekly,daily", "--folder=" + copies.string()});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_TRUE(changed.out.starts_with("Настройки записаны: «" + settingsFile.string() + "».\n"))
      << changed.out;
  const table::LoadedSettings written = table::LoadSettings(settingsFile);
  // The slots were given as "weekly,daily" and come back as daily, weekly. All three changes
  // arrived in one call.
  EXPECT_EQ(
      written.backups,
      (table::BackupSettings{
          false, copies, {table::BackupSlot::Daily, table::BackupSlot::Weekly}, settingsFile}));
  const Result off = run({"backup"});
  EXPECT_EQ(off.status, 1);
  EXPECT_EQ(off.err, "velmora-catalogue: Резервные копии каталога выключены в настройках «" +
                         settingsFile.string() + "».\n");

  // Changes just the switch. The folder set before must survive, which the path of the next backup
  // shows.
  ASSERT_EQ(run({"backups", "--on"}).status, 0);
  const fs::path daily = table::BackupFolder(catalogue.Path(), written.backups) / "items-daily.mdb";
  const Result made = run({"backup"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "Сделана резервная копия каталога: «" + daily.string() + "».\n");
  EXPECT_EQ(testing::ScalarOf(daily, "SELECT count(*) FROM [table]"), 1);
  // With another folder set, the default one beside the catalogue is not made.
  EXPECT_FALSE(fs::exists(catalogue.Dir() / "backups"));
  const Result listed = run({"backups"});
  EXPECT_NE(listed.out.find("\n  daily: «" + daily.string() + "» (копия от "), std::string::npos)
      << listed.out;

  // A file Velmora cannot read: the defaults, said once, and the file left as it is.
  const std::string broken = "[backups\nenabled=false\n";
  // The section's bracket is not closed, so the file cannot be parsed.
  testing::WriteFile(settingsFile, broken);
  const Result byDefault = run({"backups"});
  EXPECT_EQ(byDefault.status, 0);
  EXPECT_EQ(byDefault.err, "velmora-catalogue: Файл настроек «" + settingsFile.string() +
                               "» не разобран; резервные копии делаются как по умолчанию.\n");
  EXPECT_NE(byDefault.out.find("\nenabled = true\nfolder = backups\n"), std::string::npos);
  // A change would have to rewrite a file that was not understood and would lose what is in it, so
  // it is refused.
  const Result refused = run({"backups", "--keep", "daily"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("не перезаписывается"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(settingsFile), broken);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each of these is refused while the arguments are read. "--keep=" becomes one empty name, and
  // --on with --off is a contradiction.
  const std::vector<Case> wrong = {
      {{"backups", "--keep", "hourly"}, "параметру --keep нужны daily, weekly или monthly"},
      {{"backups", "--keep="}, "параметру --keep нужны"},
      {{"backups", "--on", "--off"}, "--on и --off вместе"},
      {{"backups", "--folder", ""}, "пустая папка"},
      {{"backups", "--frob"}, "у команды backups нет параметра «--frob»"},
  };
  for (const Case& c : wrong) {
    const Result result = run(c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(ReadFile(settingsFile), broken);
}

TEST_F(CatalogueToolTest, ARoleThatOnlyReadsListsExportsAndBacksUpButCreatesNothing) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const std::string large = Header(1) + Counted("large.bin") + Counted(Patterned((5 << 20) + 3));
  Add("Заметки", "Строка\r\nещё", ThePackage());
  Add("Большая", "", large);
  const testing::ServerDatabase server;
  ASSERT_EQ(Run({"copy", catalogue.Path().string(), server.Uri()}).status, 0);
  // A role with reading rights alone: any attempt to write in these commands would fail on the
  // server.
  const testing::ServerRole reader(server.Uri(), "vera", testing::Grants::Reader);

  const Result listed = RunIn(scratch(), {"-c", reader.Address(), "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, Run({"list"}).out);
  const fs::path out = scratch() / "out";
  const Result exported = RunIn(scratch(), {"-c", reader.Address(), "export", "2", out.string()});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(Tree(out), SavedByTheDialogsFunction("Большая", "", large).tree);
  // The README's file backup of a server catalogue.
  const Result backup = RunIn(scratch(), {"copy", reader.Address(), "backup.mdb"});
  EXPECT_EQ(backup.status, 0) << backup.err;
  // Compared with what the owner's address reads, so nothing was left out for want of rights.
  EXPECT_EQ(ArticlesOf((scratch() / "backup.mdb").string()), ArticlesOf(server.Uri()));

  const testing::ServerDatabase bare;
  {
    db::Connection administrator(bare.Uri());
    // Takes away the right to make tables that every role would get through PUBLIC; otherwise the
    // new role might have it after all.
    administrator.Execute("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
  }
  const testing::ServerRole creator(bare.Uri(), "anna");
  const Result refused = RunIn(scratch(), {"copy", catalogue.Path().string(), creator.Address()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  // The message names the missing right and the schema, while the role's password, part of the
  // address used, must not appear.
  EXPECT_NE(refused.err.find("нет права CREATE на схему «public»"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find(creator.Password()), std::string::npos) << refused.err;
  EXPECT_FALSE(ServerHoldsCatalogue(bare.Uri()));
}

// Needs no catalogue and so does not use the fixture.
TEST(CatalogueTool, TellsItsVersionAndHowToCallIt) {
  const fs::path here = fs::current_path();
  const Result version = RunIn(here, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("velmora-catalogue " + std::string(velmora::kVersion) + "\n"))
      << version.out;
  const Result help = RunIn(here, {"--help"});
  EXPECT_EQ(help.status, 0);
  // Searched for one by one, so their order in the help is free, but each has to appear there word
  // for word.
  for (const char* command :
       {"list [--bin]", "show НОМЕР", "export НОМЕР ПАПКА", "export-all ПАПКА", "check",
        "backup ФАЙЛ", "compact", "import-access [--codepage КОДИРОВКА] ФАЙЛ [КАТАЛОГ]",
        "copy ИСТОЧНИК ЦЕЛЬ", "backups [--on | --off] [--folder ПАПКА] [--keep СЛОТЫ]"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace velmora::tool

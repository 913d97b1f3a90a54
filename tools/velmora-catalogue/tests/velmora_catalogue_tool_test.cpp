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
#include "package/tests/TestTree.h"
#include "platform/engine/Connection.h"
#include "platform/engine/Transaction.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "platform/testing/ServerDatabase.h"
#include "platform/text/Sizes.h"
#include "save/SaveArticle.h"
#include "table/ArticleTable.h"
#include "table/Backups.h"
#include "table/PackageStore.h"
#include "table/PendingParts.h"
#include "table/tests/CareTest.h"
#include "version/Version.h"

namespace velmora::tool {
namespace {

namespace fs = std::filesystem;
using velmora::testing::Counted;
using velmora::testing::Header;
using velmora::testing::Int32Bytes;
using velmora::testing::ReadFile;

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the built tool in `directory`.
Result RunIn(const fs::path& directory, const std::vector<std::string>& args) {
  const QTemporaryDir streams;
  const std::string out = streams.path().toStdString() + "/out";
  const std::string err = streams.path().toStdString() + "/err";
  std::string command =
      "cd " + Quoted(directory.string()) + " && " + Quoted(VELMORA_CATALOGUE_BINARY);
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
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    tree[item.is_directory() ? relative + "/" : relative] =
        item.is_directory() ? "" : ReadFile(item.path());
  }
  return tree;
}

std::vector<std::string> Relative(std::vector<std::string> lines, const std::string& directory) {
  for (std::string& line : lines) {
    for (auto at = line.find(directory); at != std::string::npos; at = line.find(directory)) {
      line.replace(at, directory.size(), "<dir>");
    }
  }
  return lines;
}

struct Saved {
  std::vector<std::string> lines;
  std::map<std::string, std::string> tree;
};

// What the shared save function writes and reports for this article into a fresh directory.
Saved SavedByTheDialogsFunction(const std::string& title, const std::string& text,
                                const std::string& package) {
  const QTemporaryDir dir;
  const std::string target = dir.path().toStdString();
  const auto report = save::SaveArticle(target, QString::fromStdString(title),
                                        QString::fromStdString(text), package);
  return {package.empty() ? std::vector<std::string>{"Нет файлов!!!"} : Relative(report, target),
          Tree(target)};
}

class CatalogueToolTest : public ::testing::Test {
 protected:
  Result Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--catalogue", catalogue.Path().string()});
    return RunIn(scratch(), args);
  }

  fs::path scratch() const { return scratchDir_.path().toStdString(); }

  // An article with these columns (nothing given is NULL); returns its id.
  // Gives article id `package` as a post of pending parts does, in parts of 100 bytes.
  void PutInMarkedParts(std::int64_t id, const std::string& package) const {
    class Bytes final : public velmora::package::ByteSource {
     public:
      explicit Bytes(const std::string& bytes) : bytes_(bytes) {}
      std::uint64_t Size() const override { return bytes_.size(); }
      std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
        const std::string piece = bytes_.substr(offset, n);
        std::copy(piece.begin(), piece.end(), into);
        return static_cast<std::int64_t>(piece.size());
      }

     private:
      const std::string& bytes_;
    } bytes(package);
    const velmora::table::PendingParts parts(catalogue.Path(), bytes, 100, nullptr);
    velmora::db::Connection connection(catalogue.Path());
    connection.Begin();
    velmora::table::TakeParts(connection, id, parts.Mark());
    ASSERT_NO_THROW(connection.Commit());
  }

  std::int64_t Add(const std::string& title, const std::optional<std::string>& text,
                   const std::optional<std::string>& package = std::nullopt, bool live = true) {
    db::Connection connection(catalogue.Path());
    return testing::AddExactArticle(connection, title, text, live, package);
  }

  // Holds a write transaction open on the catalogue, as the program does while it posts.
  struct Writer {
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
  return Header(5) + Counted("a.txt") + Counted("alpha") + Counted("sub\\inner\\n.txt") +
         Counted("notes") + Counted("empty") + Int32Bytes(0) + Counted("..\\out.txt") +
         Counted("x") + Counted("big.bin") + Counted(std::string(3 << 20, 'b'));
}

TEST_F(CatalogueToolTest, ListsTheLiveArticlesOrTheBinAndShowsATextAsStored) {
  const std::string body = "Строка 1\r\nСтрока 2\n\t";
  Add("Первая", body);
  Add("Вторая", std::nullopt);
  Add("В корзине", "старое", std::nullopt, false);
  Add("две\nстроки", "x");

  const Result live = Run({"list"});
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_EQ(live.out, "1\tПервая\n2\tВторая\n4\tдве строки\n");
  EXPECT_EQ(Run({"list", "--bin"}).out, "3\tВ корзине\n");
  // items.mdb in the working directory when no catalogue is named.
  EXPECT_EQ(RunIn(catalogue.Dir(), {"list"}).out, live.out);

  const Result shown = Run({"show", "1"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, body);
  EXPECT_EQ(Run({"show", "2"}).out, "");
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
  const Case cases[] = {
      {"with files", "Заметки", "Строка\r\nещё", ThePackage()},
      {"without files", "Пусто", "", ""},
      {"with an empty title", "", "текст", Header(0)},
      {"with files in marked parts", "Части", "", ThePackage(), true},
  };
  for (const Case& c : cases) {
    const std::int64_t id = Add(c.title, c.text, c.inParts ? "" : c.package);
    if (c.inParts) PutInMarkedParts(id, c.package);
    const fs::path target = scratch() / c.name;
    const Result result = Run({"export", std::to_string(id), target.string()});
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.name;
    const Saved expected = SavedByTheDialogsFunction(c.title, c.text, c.package);
    EXPECT_EQ(Relative(LinesOf(result.out), target.string()), expected.lines) << c.name;
    EXPECT_EQ(Tree(target), expected.tree) << c.name;
  }
}

TEST_F(CatalogueToolTest, ExportRefusesATitleThatCannotBeAFileNameAndFlagsADamagedPackage) {
  const std::int64_t slash = Add("a/b", "t", Header(0));
  const Result refused = Run({"export", std::to_string(slash), (scratch() / "out").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("статья 1 не сохранена: "), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(fs::is_empty(scratch() / "out"));

  const std::string whole = Header(2) + Counted("a") + Counted("abc") + Counted("b") + Counted("d");
  const std::int64_t cut = Add("Обрыв", "t", whole.substr(0, whole.size() - 3));
  // A relative directory is the working directory's and is named in full.
  const Result damaged =
      RunIn(scratch(), {"-c", catalogue.Path().string(), "export", std::to_string(cut), "rel"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(LinesOf(damaged.out).front(),
            "Копируем файлы в: [" + (scratch() / "rel/Статья_Обрыв/").string() + "]");
  EXPECT_TRUE(LinesOf(damaged.out).back().starts_with("Пакет повреждён")) << damaged.out;
  EXPECT_NE(damaged.err.find("пакет статьи 2 повреждён"), std::string::npos) << damaged.err;
  EXPECT_EQ(ReadFile(scratch() / "rel/Статья_Обрыв/a"), "abc");
}

TEST_F(CatalogueToolTest, ExportAllSavesEveryLiveArticleIntoAFolderOfItsOwn) {
  Add("Одна", "первая", ThePackage());
  Add("Одна", "вторая", std::nullopt);
  Add("x/y", "не имя файла", Header(0));
  Add("В корзине", "нет", Header(0), false);
  const fs::path target = scratch() / "all";

  const Result result = Run({"export-all", target.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("статья 3 не сохранена"), std::string::npos) << result.err;
  const std::vector<std::string> lines = LinesOf(result.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Статья 1:"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Статья 2:"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Статья 3:"), 1);

  EXPECT_EQ(Tree(target / "1"), SavedByTheDialogsFunction("Одна", "первая", ThePackage()).tree);
  EXPECT_EQ(Tree(target / "2"), SavedByTheDialogsFunction("Одна", "вторая", "").tree);
  EXPECT_FALSE(fs::exists(target / "3"));
  EXPECT_FALSE(fs::exists(target / "4"));
}

TEST_F(CatalogueToolTest, CheckSaysWhatIsDamagedAndNamesTheNewestGoodBackup) {
  testing::AddArticles(catalogue, 200);
  const Result sound = Run({"check"});
  EXPECT_EQ(sound.status, 0) << sound.err;
  EXPECT_EQ(sound.out, "Каталог «" + catalogue.Path().string() + "» исправен.\n");

  ASSERT_EQ(table::CatalogueBackup(catalogue.Path()).MakeStartBackup().outcome,
            table::BackupOutcome::Made);
  testing::OverwritePages(catalogue.Path(), 2, 1);
  const Result damaged = Run({"check"});
  EXPECT_EQ(damaged.status, 1);
  const std::vector<std::string> lines = LinesOf(damaged.out);
  ASSERT_GE(lines.size(), 3u) << damaged.out;
  EXPECT_EQ(lines.front(), "Каталог «" + catalogue.Path().string() + "» повреждён:");
  EXPECT_TRUE(lines[1].starts_with("  ")) << lines[1];
  EXPECT_TRUE(lines.back().starts_with("Последняя исправная резервная копия: «" +
                                       (catalogue.Dir() / "backups/items-daily.mdb").string() +
                                       "» (копия от "))
      << lines.back();
}

TEST_F(CatalogueToolTest, ReadingCommandsWorkWhileAnotherProgramWritesAndCompactWaits) {
  Add("Статья", "текст", ThePackage());
  catalogue.Exec("INSERT INTO [table](nameitem, file) VALUES('крупная', zeroblob(8 << 20))");
  catalogue.Exec("UPDATE [table] SET file = NULL WHERE nameitem = 'крупная'");
  const auto before = fs::file_size(catalogue.Path());
  {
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

    const Result busy = Run({"--wait", "0", "compact"});
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.err.find("занят другой программой"), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find("--wait"), std::string::npos) << busy.err;
  }
  EXPECT_EQ(testing::ScalarOf(scratch() / "copy.mdb", "SELECT count(*) FROM [table]"), 2);
  const Result again = Run({"backup", (scratch() / "copy.mdb").string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("уже существует"), std::string::npos) << again.err;

  // A write that ends within the wait is waited for.
  std::optional<Writer> writer(std::in_place, catalogue.Path());
  std::thread commit([&writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NO_THROW(writer->connection.Commit());
  });
  const Result compacted = Run({"--wait", "10", "compact"});
  commit.join();
  writer.reset();
  EXPECT_EQ(compacted.status, 0) << compacted.err;
  EXPECT_TRUE(compacted.out.starts_with("Каталог сжат: было ")) << compacted.out;
  // The freed 8 MiB are given back; the package stays.
  EXPECT_LT(fs::file_size(catalogue.Path()), before - (std::uintmax_t{7} << 20));
  EXPECT_FALSE(fs::exists(catalogue.Path().string() + "-wal") &&
               fs::file_size(catalogue.Path().string() + "-wal") > 0);
  EXPECT_EQ(Run({"list"}).out, "1\tСтатья\n2\tкрупная\n3\topen\n");
}

TEST_F(CatalogueToolTest, BadCallsAreRefusedOnStandardErrorAndCreateNothing) {
  const std::string missing = (scratch() / "missing.mdb").string();
  testing::WriteFile(scratch() / "foreign.mdb", std::string(8192, 'f'));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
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

  const std::vector<std::vector<std::string>> everyCommand = {
      {"list"},  {"show", "1"},          {"export", "1", "d"}, {"export-all", "d"},
      {"check"}, {"backup", "copy.mdb"}, {"compact"}};
  for (std::vector<std::string> args : everyCommand) {
    args.insert(args.begin(), {"-c", missing});
    const Result result = RunIn(scratch(), args);
    EXPECT_EQ(result.status, 1) << args[2];
    EXPECT_EQ(result.err, "velmora-catalogue: каталог «" + missing +
                              "» не найден; другой каталог задаёт параметр --catalogue\n");
  }
  const Result byDefault = RunIn(scratch(), {"list"});
  EXPECT_EQ(byDefault.status, 1);
  EXPECT_NE(byDefault.err.find("каталог «items.mdb» не найден"), std::string::npos);
  EXPECT_EQ(Tree(scratch()),
            (std::map<std::string, std::string>{{"foreign.mdb", std::string(8192, 'f')}}));
}

TEST_F(CatalogueToolTest, ImportAccessRefusesBadInputAndLeavesEverythingAsItWas) {
  const fs::path fixtures = VELMORA_JET_FIXTURES;
  const std::string nwind = (fixtures / "nwind.mdb").string();
  testing::WriteFile(scratch() / "text.mdb", "just text");
  Add("Своя", "текст");
  const std::string before = catalogue.Bytes();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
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
  EXPECT_EQ(catalogue.Bytes(), before);
  EXPECT_EQ(Tree(scratch()), (std::map<std::string, std::string>{{"text.mdb", "just text"}}));
}

// Files that make mdbtools' library loop, swell, flood its messages or crash end within
// seconds, the source untouched and nothing made, with the message and none of libmdb's own.
TEST_F(CatalogueToolTest, ImportAccessRefusesAFileThatTakesItsReaderDown) {
  for (const testing::HostileFile& hostile : testing::HostileFiles()) {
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
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(Tree(scratch()), (std::map<std::string, std::string>{{"old.mdb", hostile.bytes}}));
  }
}

// Every article of a catalogue (file or server) as the engine reads it, in id order: its columns,
// NULL told from empty, and its whole package.
std::vector<std::string> ArticlesOf(const std::string& address) {
  db::Connection connection(address);
  const db::CursorPtr read = connection.Prepare(
      "SELECT id, nameitem, item, spisfiles, dele, file IS NULL FROM [table] ORDER BY id");
  std::vector<std::string> articles;
  while (read->Step()) {
    std::string article = std::to_string(read->Int(0));
    for (int column = 1; column <= 3; ++column) {
      const QVariant value = read->Value(column);
      article += value.isValid() ? "|'" + value.toString().toStdString() + "'" : "|NULL";
    }
    article += "|dele=" + std::to_string(read->Int(4)) + "|";
    const auto package = table::OpenStoredPackage(connection, read->Int(0));
    std::string bytes(package->Size(), '\0');
    if (!bytes.empty()) table::ReadExactly(*package, 0, bytes.data(), bytes.size());
    article += bytes.empty() && read->Int(5) != 0 ? "NULL" : "'" + bytes + "'";
    articles.push_back(std::move(article));
  }
  return articles;
}

std::int64_t ScalarOn(const std::string& address, const std::string& sql) {
  db::Connection connection(address);
  const db::CursorPtr read = connection.Prepare(sql);
  return read->Step() ? read->Int(0) : -1;
}

// The id a new article gets in the catalogue.
std::int64_t AddedId(const std::string& address) {
  db::Connection connection(address);
  connection.Prepare(table::AddStatement().toStdString())->Run();
  return connection.LastInsertRowid();
}

bool ServerHoldsCatalogue(const std::string& address) {
  db::Connection connection(address);
  return table::HoldsCatalogue(connection);
}

std::string Patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

TEST_F(CatalogueToolTest, CopyTakesAFileToAServerAndBackWithEveryArticleAndItsId) {
  VELMORA_SKIP_WITHOUT_SERVER();
  catalogue.Exec(
      "INSERT INTO [table](id, nameitem, item, spisfiles, dele, file) VALUES"
      "(2, 'Заметки ''в кавычках''', 'Строка' || char(13,10) || 'ещё', 'a.txt' || char(13,10),"
      " true, x'00ff01'),"
      "(3, NULL, NULL, NULL, true, NULL),"
      "(5, 'В корзине', '', 'b.txt', false, x''),"
      "(6, 'Части', 'текст', NULL, true, NULL)");
  PutInMarkedParts(6, Patterned(1000));
  // Larger than a server keeps in one value: from the file's value into parts and back.
  const std::int64_t large = Add("Большая", "т", Patterned((5 << 20) + 7));
  // A deleted article's id is not given again, in the copies either.
  catalogue.Exec(
      "INSERT INTO [table](id, nameitem) VALUES(12, 'удалена'); DELETE FROM [table] WHERE id=12");
  const std::vector<std::string> articles = ArticlesOf(catalogue.Path());
  ASSERT_EQ(articles.size(), 5u);

  const testing::ServerDatabase server;
  const Result there = RunIn(scratch(), {"copy", catalogue.Path().string(), server.Uri()});
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(there.err, "");
  EXPECT_TRUE(there.out.starts_with("Каталог «" + catalogue.Path().string() + "» скопирован в «"))
      << there.out;
  EXPECT_NE(there.out.find(": статей 5 (в корзине 1), пакетов "), std::string::npos) << there.out;
  EXPECT_EQ(ArticlesOf(server.Uri()), articles);
  EXPECT_GT(ScalarOn(server.Uri(),
                     "SELECT count(*) FROM package_parts WHERE article=" + std::to_string(large)),
            1);

  const Result back = RunIn(scratch(), {"copy", server.Uri(), "back.mdb"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(ArticlesOf((scratch() / "back.mdb").string()), articles);

  for (const std::string& copy : {server.Uri(), (scratch() / "back.mdb").string()}) {
    EXPECT_EQ(AddedId(copy), 13) << copy;
  }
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
  AddedId(held.Uri());
  testing::WriteFile(scratch() / "taken.mdb", "taken");
  fs::create_symlink("nowhere.mdb", scratch() / "link.mdb");
  const std::map<std::string, std::string> files = Tree(scratch());
  const std::string before = catalogue.Bytes();
  // A password written into the address is never shown.
  const char* password = std::getenv("PGPASSWORD");
  const std::string secret = password != nullptr && *password != '\0' ? password : "Zx9-secret";
  std::string withPassword = held.Uri();
  withPassword.insert(withPassword.find('@'), ":" + secret);
  const std::string source = catalogue.Path().string();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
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
    EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    EXPECT_FALSE(result.err.ends_with("\n\n")) << result.err;
  }
  EXPECT_EQ(Tree(scratch()), files);
  EXPECT_EQ(catalogue.Bytes(), before);
  EXPECT_EQ(ArticlesOf(held.Uri()),
            std::vector<std::string>{"1|'Новая статья'|NULL|NULL|dele=1|NULL"});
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
  const std::vector<Case> cases = {
      {"a title longer than the server's column",
       "INSERT INTO [table](nameitem) VALUES('" + std::string(300, 'x') + "')", server.Uri(),
       "255"},
      {"a text that is not UTF-8",
       "INSERT INTO [table](nameitem, item) VALUES('Текст', CAST(x'ff41' AS TEXT))", "new.mdb",
       "текст статьи 2 не в кодировке UTF-8"},
  };
  for (const Case& c : cases) {
    const testing::CatalogueFile source;
    // Stored in parts on the server, so that the parts' tables are made before the failure.
    source.Exec("INSERT INTO [table](nameitem, file) VALUES('Большая', zeroblob(5 << 20))");
    source.Exec(c.bad);
    const Result result = RunIn(scratch(), {"copy", source.Path().string(), c.target});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
  }
  EXPECT_TRUE(fs::is_empty(scratch()));
  EXPECT_FALSE(ServerHoldsCatalogue(server.Uri()));
  EXPECT_EQ(
      ScalarOn(server.Uri(), "SELECT count(*) FROM pg_tables WHERE schemaname=current_schema()"),
      0);
}

// The tool started in `directory` with its output thrown away; killed and reaped with this.
class Running {
 public:
  Running(const fs::path& directory, const std::vector<std::string>& args) {
    std::vector<std::string> words = {VELMORA_CATALOGUE_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT,
                                     0600);
    EXPECT_EQ(posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Running() {
    if (pid_ > 0) Stop(SIGKILL);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Waits until `reached` holds (at most a minute), then sends the signal; the exit status, or
  // -1 when the signal ended the tool.
  int StopWhen(const std::function<bool()>& reached, int signal) {
    for (int i = 0; i < 12000 && !reached(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(reached()) << "the copy ended before it was half-way";
    return Stop(signal);
  }
  std::string Err() const { return ReadFile(err_); }
  // Waits for the tool to end; its exit status.
  int Wait() { return Stop(0); }

 private:
  int Stop(int signal) {
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  QTemporaryDir streams_;
  const std::string err_ = streams_.path().toStdString() + "/err";
  pid_t pid_ = -1;
};

// The bytes of every file in `directory` whose name starts with `prefix`.
std::uintmax_t BytesOf(const fs::path& directory, const std::string& prefix) {
  std::uintmax_t bytes = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) {
    if (entry.path().filename().string().starts_with(prefix)) bytes += entry.file_size(ignored);
  }
  return bytes;
}

// A source that takes a while to copy: 40 articles of 1 MiB.
void FillForALongCopy(const testing::CatalogueFile& source) {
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
    Running copy(scratch(), {"copy", source, "new.mdb"});
    copy.StopWhen([&] { return BytesOf(scratch(), "new.mdb.") > (std::uintmax_t{8} << 20); },
                  SIGKILL);
  }
  EXPECT_FALSE(fs::exists(scratch() / "new.mdb"));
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
  const std::int64_t empty = serverBytes();
  {
    Running copy(scratch(), {"copy", source, server.Uri()});
    copy.StopWhen([&] { return serverBytes() > empty + (8 << 20); }, SIGKILL);
  }
  EXPECT_FALSE(ServerHoldsCatalogue(server.Uri()));
  const Result there = RunIn(scratch(), {"copy", source, server.Uri()});
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(ArticlesOf(server.Uri()), articles);
}

// A file made at the target while the copy runs is never overwritten; the copy goes.
TEST_F(CatalogueToolTest, ACopyLeavesAFileMadeAtItsTargetMeanwhile) {
  FillForALongCopy(catalogue);
  Running copy(scratch(), {"copy", catalogue.Path().string(), "new.mdb"});
  for (int i = 0; i < 12000 && BytesOf(scratch(), "new.mdb.") < (std::uintmax_t{8} << 20); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  testing::WriteFile(scratch() / "new.mdb", "mine");
  EXPECT_EQ(copy.Wait(), 1);
  EXPECT_NE(copy.Err().find("«new.mdb»"), std::string::npos) << copy.Err();
  EXPECT_EQ(Tree(scratch()), (std::map<std::string, std::string>{{"new.mdb", "mine"}}));
}

// A closed terminal stops a copy as Ctrl+C does: it says so and leaves nothing behind.
TEST_F(CatalogueToolTest, ACopyStoppedByASignalSaysSoAndLeavesNothing) {
  FillForALongCopy(catalogue);
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Running copy(scratch(), {"copy", catalogue.Path().string(), "new.mdb"});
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
  const std::string package = Header(1) + Counted("data.bin") + Counted(Patterned(1 << 20));
  for (int i = 1; i <= 40; ++i) Add("Статья " + std::to_string(i), "текст", package);
  const testing::ServerDatabase server;
  ASSERT_EQ(Run({"copy", catalogue.Path().string(), server.Uri()}).status, 0);
  const fs::path target = scratch() / "all";

  Running exporting(scratch(), {"-c", server.Uri(), "export-all", target.string()});
  for (int i = 0; i < 12000 && !fs::exists(target / "5"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ScalarOn(server.Uri(),
           "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
           "datname=current_database() AND pid<>pg_backend_pid()");
  EXPECT_EQ(exporting.Wait(), 1);

  const std::string err = exporting.Err();
  std::size_t written = 0;
  while (fs::exists(target / std::to_string(written + 1))) ++written;
  ASSERT_GE(written, 4u) << err;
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
  EXPECT_EQ(lines[1], "velmora-catalogue: записаны целиком статей: " + std::to_string(written) +
                          " из 40; статья " + stopped + " и следующие за ней (" +
                          std::to_string(39 - written) + ") не записаны");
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
  Add("Заметки", "Строка\r\nещё", ThePackage());
  Add("Большая", "", large);
  Add("В корзине", "старое", std::nullopt, false);
  const testing::ServerDatabase server;
  ASSERT_EQ(Run({"copy", catalogue.Path().string(), server.Uri()}).status, 0);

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

TEST(CatalogueTool, TellsItsVersionAndHowToCallIt) {
  const fs::path here = fs::current_path();
  const Result version = RunIn(here, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("velmora-catalogue " + std::string(velmora::kVersion) + "\n"))
      << version.out;
  const Result help = RunIn(here, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command :
       {"list [--bin]", "show НОМЕР", "export НОМЕР ПАПКА", "export-all ПАПКА", "check",
        "backup ФАЙЛ", "compact", "import-access [--codepage КОДИРОВКА] ФАЙЛ [КАТАЛОГ]",
        "copy ИСТОЧНИК ЦЕЛЬ"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace velmora::tool

/*
 * Checks that an import carries articles into a catalogue whole, or leaves the catalogue as it
 * was. Rows plays the source and can fail at a chosen row; ImportTest hands it to ImportArticles
 * on a connection of its own and then queries the catalogue for what arrived. The later tests
 * leave that fixture: they import into an older catalogue, give ImportAccessFile real fixture
 * files, and run the import against a server's database. What they hold to is the source's ids
 * where those are free, the exact bytes of texts and packages, and an untouched target after a
 * refusal.
 */
#include "access/Import.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "package/tests/TestTree.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "platform/testing/ServerDatabase.h"
#include "table/ArticleTable.h"
#include "table/Backups.h"
#include "table/PackageStore.h"
#include "table/SchemaVersion.h"
#include "table/SearchIndex.h"
#include "table/tests/CareTest.h"
#include "table/tests/OlderCatalogues.h"
#include "table/tests/SearchCases.h"

namespace velmora::access {
namespace {

namespace fs = std::filesystem;
using testing::Counted;
using testing::Header;

const fs::path kFixtures = VELMORA_JET_FIXTURES;

// Rows as a test builds them; a package of std::nullopt is none. `failAt` makes the row of that
// position fail to read, as a damaged page would.
class Rows : public ArticleSource {
 public:
  struct Row {
    ArticleRow article;
    std::optional<std::string> package;
  };
  // The default `failAt` is a position no row can have, so nothing fails unless a test asks for
  // it.
  explicit Rows(std::vector<Row> rows, std::size_t failAt = SIZE_MAX)
      : rows_(std::move(rows)), failAt_(failAt) {}

  std::uint64_t RowCount() const override { return rows_.size(); }
  // Gives 0 for no rows. It does not move `at_`, so asking for it leaves the walk through the rows
  // where it was.
  std::int64_t LargestId() override {
    std::int64_t largest = 0;
    for (const Row& row : rows_) largest = std::max(largest, row.article.id);
    return largest;
  }
  // `at_` starts at SIZE_MAX, so the first increment wraps it to 0, the first row. With `failAt`
  // 2, two rows are read and the third call throws, which leaves an import with work to take back.
  bool Next(ArticleRow& row) override {
    if (++at_ == failAt_) throw AccessError("строка повреждена");
    if (at_ >= rows_.size()) return false;
    row = rows_[at_].article;
    return true;
  }
  // Gives the package of the row Next read last, so it must follow a Next that returned true:
  // before that `at_` is no index into `rows_`. False means there is no package, which is not the
  // same as an empty one.
  bool Package(const std::function<void(std::string_view)>& piece) override {
    const auto& package = rows_[at_].package;
    if (!package) return false;
    // In two pieces, as pages come.
    piece(std::string_view(*package).substr(0, package->size() / 2));
    // An odd length puts the extra byte here: 5 bytes come as 2 and then 3.
    piece(std::string_view(*package).substr(package->size() / 2));
    return true;
  }

 private:
  std::vector<Row> rows_;
  std::size_t failAt_;
  std::size_t at_ = SIZE_MAX;
};

// A package of a single entry. Tests build both the source bytes and the expected ones with it, so
// a comparison covers the entire package and not just the file's data.
std::string OneFile(const std::string& name, const std::string& data) {
  return Header(1) + Counted(name) + Counted(data);
}

class ImportTest : public ::testing::Test {
 protected:
  // The connection lives only for the call, so it is closed before a test looks at the catalogue
  // or its folder.
  ImportReport Import(Rows& rows, const ImportProgress& progress = {}) {
    db::Connection connection(catalogue_.Path());
    return ImportArticles(connection, rows, converter_, catalogue_.Dir(), progress);
  }
  std::string Package(std::int64_t id) const {
    const QByteArray bytes =
        catalogue_.Scalar("SELECT file FROM [table] WHERE id=" + std::to_string(id)).toByteArray();
    return bytes.toStdString();
  }
  // Nothing but the catalogue is left in its folder.
  void ExpectNoScratchFiles() const {
    for (const auto& entry : fs::directory_iterator(catalogue_.Dir())) {
      // Only the start of the name is compared, because SQLite may keep a journal beside the
      // database under the same name with a suffix, such as items.mdb-wal.
      EXPECT_TRUE(entry.path().filename().string().starts_with("items.mdb")) << entry.path();
    }
  }

  testing::CatalogueFile catalogue_;
  const package::NameConverter converter_{kDefaultCodePage};
};

TEST_F(ImportTest, RowsBecomeArticlesWithTheirIdsFlagsTextsAndPackages) {
  // Article 2 exists already: the imported 2 gets a number no imported row has.
  catalogue_.Exec("INSERT INTO [table](id,nameitem) VALUES(2,'Своя')");
  // Byte 0x98 stands for no character in CP1251, so this name cannot be turned into UTF-8.
  const std::string odd = "\x98.bin";
  // The first name is «Пример.txt» in CP1251. Its data ends in 0xCF, the same byte as the first
  // letter of the name, so a conversion that reached the data would show.
  Rows rows({{{7, "Статья", "Текст\r\nвторая строка", "Пример.txt", true},
              OneFile("\xcf\xf0\xe8\xec\xe5\xf0.txt", "data\xcf")},
             {{2, "В корзине", std::nullopt, std::nullopt, false}, std::nullopt},
             {{9, std::nullopt, "", "a", true}, Header(1) + Counted(odd) + Counted("x")},
             {{11, "Испорчен", std::nullopt, std::nullopt, false}, std::string("\x01\x02", 2)}});
  const ImportReport report = Import(rows);

  EXPECT_EQ(catalogue_.Count(), 5);
  EXPECT_EQ(catalogue_.Count("id=7 AND dele=true AND nameitem='Статья' AND spisfiles='Пример.txt'"
                             " AND item='Текст' || char(13,10) || 'вторая строка'"),
            1);
  // The row is found by its title, since its id is what is being checked. The largest id in the
  // source is 11, so the new number is 12.
  const qint64 renumbered =
      catalogue_.Scalar("SELECT id FROM [table] WHERE nameitem='В корзине'").toLongLong();
  EXPECT_EQ(renumbered, 12);
  EXPECT_EQ(catalogue_.Count("id=" + std::to_string(renumbered) +
                             " AND dele=false AND item IS NULL AND file IS NULL"),
            1);
  EXPECT_EQ(catalogue_.Count("id=9 AND nameitem IS NULL AND item=''"), 1);

  // Names in UTF-8, data untouched; an unconvertible name kept; a damaged package kept whole.
  EXPECT_EQ(Package(7), OneFile("Пример.txt", "data\xcf"));
  EXPECT_EQ(Package(9), Header(1) + Counted(odd) + Counted("x"));
  EXPECT_EQ(Package(11), std::string("\x01\x02", 2));

  EXPECT_EQ(report.articles, 4u);
  // `dele` true counts as live and false as recycled: rows 7 and 9 against rows 2 and 11.
  EXPECT_EQ(report.live, 2u);
  EXPECT_EQ(report.recycled, 2u);
  EXPECT_EQ(report.packages, 3u);
  // The sizes are the stored ones, after the names were converted: «Пример.txt» takes 16 bytes in
  // UTF-8 where CP1251 took 10. The final 2 is the damaged package, counted as it came.
  EXPECT_EQ(report.packageBytes, Package(7).size() + Package(9).size() + 2);
  EXPECT_EQ(report.unconvertedNames, 1u);
  const std::vector<std::string> expectedNotes = {
      "Статья 2 получила номер " + std::to_string(renumbered) + ": номер 2 в каталоге уже занят.",
      "Статья 9: имя файла «\\x98.bin» в пакете не переводится из кодировки CP1251 и оставлено "
      "как было.",
      "Пакет статьи 11 не разобран (пакет обрывается в заголовке): он перенесён без изменений."};
  // The vectors are compared whole, so the order of the notes, which is that of the rows, is
  // checked too.
  EXPECT_EQ(report.notes, expectedNotes);
  const std::vector<std::string> lines = ReportLines(report);
  EXPECT_EQ(lines[0], "Перенесено статей: 4 (в каталоге 2, в корзине 2).");
  EXPECT_EQ(lines[2], "Имён файлов, не переведённых из кодировки: 1.");
  ExpectNoScratchFiles();
}

TEST(ReportLinesTest, WhatTheReadersLibrarySaidBecomesALineOfItsOwn) {
  ImportReport report;
  // A report with nothing in it still has three lines. The fourth comes only once the reader has
  // complained, so a quiet import says nothing of damage.
  EXPECT_EQ(ReportLines(report).size(), 3u);
  report.readerDiagnostics = 6;
  const std::vector<std::string> lines = ReportLines(report);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3],
            "Библиотека чтения файлов Access сообщила о неполадках в файле (сообщений: 6): он, "
            "возможно, повреждён. Все строки таблицы прочитаны; проверьте перенесённые статьи.");
}

TEST_F(ImportTest, AFailureOrAStopLeavesTheCatalogueAsItWas) {
  catalogue_.Exec("INSERT INTO [table](id,nameitem) VALUES(1,'Своя')");
  // Built anew for each attempt, since Rows is walked once and does not go back to its start.
  const auto rows = [] {
    return std::vector<Rows::Row>{{{5, "a", "b", "c", true}, OneFile("a.txt", "abc")},
                                  {{6, "d", "e", "f", false}, OneFile("b.txt", "def")},
                                  {{7, "g", "h", "i", true}, std::nullopt}};
  };
  {
    Rows failing(rows(), 2);
    EXPECT_THROW(Import(failing), AccessError);
  }
  {
    Rows stopped(rows());
    // False from the callback stops the import: `done` 0 and 1 let it go on, and 2 stops it with
    // one row still to come.
    EXPECT_THROW(Import(stopped, [](std::uint64_t done, std::uint64_t) { return done < 2; }),
                 ImportCancelled);
  }
  EXPECT_EQ(catalogue_.Count(), 1);
  EXPECT_EQ(catalogue_.Count("id=1 AND nameitem='Своя'"), 1);
  // Taking back the rows must take back SQLite's AUTOINCREMENT counter as well. Articles 5 and 6
  // would have raised it above 1, and the next new article would then skip numbers.
  EXPECT_EQ(catalogue_.Scalar("SELECT count(*) FROM sqlite_sequence WHERE seq > 1").toLongLong(),
            0);
  ExpectNoScratchFiles();
}

TEST_F(ImportTest, ImportedArticlesAreFoundThroughTheIndexAsByAScanAndLaterOnesToo) {
  std::vector<Rows::Row> rows;
  {
    testing::CatalogueFile source;
    source.Exec(table::kSearchArticles);
    db::Connection read(source.Path());
    // Texts are read as blobs so that their bytes reach the import just as they are stored. NULL
    // stays NULL, and so stays apart from an empty text.
    const db::CursorPtr all = read.Prepare(
        "SELECT id, CAST(nameitem AS BLOB), CAST(item AS BLOB), dele FROM [table] ORDER BY id");
    const auto text = [&](int column) -> std::optional<std::string> {
      if (all->Value(column).isNull()) return std::nullopt;
      return all->Value(column).toByteArray().toStdString();
    };
    while (all->Step()) {
      rows.push_back({{all->Int(0), text(1), text(2), std::nullopt, all->Int(3) != 0}, {}});
    }
  }
  // The rows go on into the fixture's own catalogue, so the index examined below is the one the
  // import filled, not the one the inserts above made.
  Rows source(rows);
  Import(source);
  db::Connection connection(catalogue_.Path());
  table::ExpectTheIndexAfterABulkInsert(connection);
}

// A package above the largest value the catalogue takes comes over whole, in parts.
TEST_F(ImportTest, APackageLargerThanOneValueComesOverWhole) {
  const std::string data(5000, 'x');
  Rows large({{{5, "a", "b", "c", true}, OneFile("a.txt", data)}});
  {
    db::Connection connection(catalogue_.Path());
    // The package is over 5000 bytes and this connection takes no value above 4096, so it cannot
    // go in as one value. It is read back through another connection, without this limit.
    connection.LimitValueLength(4096);
    ImportArticles(connection, large, converter_, catalogue_.Dir());
  }
  db::Connection connection(catalogue_.Path());
  const auto stored = table::OpenStoredPackage(connection, 5);
  std::string bytes(stored->Size(), '\0');
  for (std::size_t done = 0; done < bytes.size();) {
    // ReadAt may give fewer bytes than asked for, so the loop moves on by what came. The assertion
    // ends the test when nothing comes, where the loop would otherwise never end.
    const std::int64_t got = stored->ReadAt(done, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(got, 0);
    done += static_cast<std::size_t>(got);
  }
  EXPECT_EQ(bytes, OneFile("a.txt", data));
  EXPECT_GT(catalogue_.Scalar("SELECT count(*) FROM package_parts").toLongLong(), 1);
}

TEST_F(ImportTest, ProgressCountsEveryRow) {
  Rows rows({{{1, "a", std::nullopt, std::nullopt, true}, std::nullopt},
             {{2, "b", std::nullopt, std::nullopt, true}, std::nullopt}});
  std::vector<std::uint64_t> seen;
  Import(rows, [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, 2u);
    seen.push_back(done);
    return true;
  });
  // Two rows give three calls: one before the first row, then one after each.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(ImportIntoAnOlderCatalogueTest, AnOlderFileIsUpgradedFirstAndANewerOneIsRefused) {
  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path folder = dir.path().toStdString();
  const fs::path file = folder / "items.mdb";
  db::CreateDatabase(file, ("BEGIN;" + std::string(table::kOlderTable) + "COMMIT;").c_str());
  const package::NameConverter converter(kDefaultCodePage);
  const auto import = [&](std::int64_t id) {
    Rows rows({{{id, "Статья", "Текст", std::nullopt, true}, OneFile("a.txt", "abc")}});
    db::Connection connection(file);
    ImportArticles(connection, rows, converter, folder);
  };

  import(5);
  EXPECT_EQ(testing::ScalarOf(file, "PRAGMA user_version"), table::kSchemaVersion);
  EXPECT_EQ(testing::ScalarOf(file, "SELECT count(*) FROM [table]"), 1);
  const fs::path backups = table::BackupFolder(file);
  ASSERT_TRUE(fs::is_directory(backups));
  EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 1);

  // The temporary connection closes at the end of this statement, before the import opens the
  // file. The refusal must come before anything is written: the row count and the version both
  // stay.
  db::Connection(file).Execute("PRAGMA user_version=2");
  EXPECT_THROW(import(6), db::EngineError);
  EXPECT_EQ(testing::ScalarOf(file, "SELECT count(*) FROM [table]"), 1);
  EXPECT_EQ(testing::ScalarOf(file, "PRAGMA user_version"), 2);
}

TEST(ImportAccessFileTest, AFileWithoutTheArticleTableImportsNothing) {
  const testing::TempDir dir;
  const fs::path catalogue = dir / "new.mdb";
  try {
    ImportAccessFile(kFixtures / "nwind.mdb", catalogue);
    ADD_FAILURE() << "imported";
  } catch (const AccessError& error) {
    EXPECT_EQ(std::string(error.what()),
              "В файле «" + (kFixtures / "nwind.mdb").string() + "» нет таблицы «table»");
  }
  // The source must prove usable before the catalogue is made; the empty folder shows that no
  // new.mdb was left behind.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(ImportAccessFileTest, TheAccessFileCannotBeItsOwnCatalogue) {
  const testing::TempDir dir;
  fs::copy_file(kFixtures / "nwind.mdb", dir / "items.mdb");
  const std::string before = testing::ReadFile(dir / "items.mdb");
  // Here the source and the target are one file; in the next call only the target is an Access
  // file. The bytes compared at the end show that neither attempt wrote to it.
  EXPECT_THROW(ImportAccessFile(dir / "items.mdb", dir / "items.mdb"), AccessError);
  EXPECT_THROW(ImportAccessFile(kFixtures / "DateTestDatabase.mdb", dir / "items.mdb"),
               AccessError);
  EXPECT_EQ(testing::ReadFile(dir / "items.mdb"), before);
}

// A server's database gets its catalogue together with the articles, or neither.
TEST(ImportIntoServerTest, ADatabaseGetsTheCatalogueWithEveryArticleOrNothingCut) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const testing::ServerDatabase database;
  db::Connection connection(database.Uri());
  const package::NameConverter converter(kDefaultCodePage);
  const fs::path scratch = fs::temp_directory_path();
  // PostgreSQL text cannot hold a character of code 0. The good row comes first, so the failure
  // arrives with article 3 already handed over. The explicit length is what carries the zero byte
  // into the string.
  Rows refused({{{3, "Первая", "текст", std::nullopt, true}, std::nullopt},
                {{4, "Вторая", std::string("до\0после", 13), std::nullopt, true}, std::nullopt}});
  try {
    ImportArticles(connection, refused, converter, scratch);
    ADD_FAILURE() << "a text was cut";
  } catch (const db::EngineError& error) {
    EXPECT_NE(error.Summary().find("В тексте статьи 4 есть символ с кодом 0"), std::string::npos)
        << error.what();
  }
  // Not even an empty catalogue stays: its creation is undone together with the articles.
  EXPECT_FALSE(table::HoldsCatalogue(connection));

  // A text with a byte order mark keeps it; a package beyond one part comes over in parts.
  const std::string marked = "\xef\xbb\xbfс меткой";
  const std::string large = OneFile("big.bin", std::string((5 << 20) + 3, 'z'));
  Rows rows({{{7, "С меткой", marked, "big.bin\r\n", true}, large},
             {{3, std::nullopt, std::nullopt, std::nullopt, false}, std::nullopt}});
  const ImportReport report = ImportArticles(connection, rows, converter, scratch);
  EXPECT_EQ(report.articles, 2u);
  // convert_to gives the text as bytes, so the mark itself is compared and no decoding can drop it
  // on the way.
  const db::CursorPtr stored =
      connection.Prepare("SELECT convert_to(item, 'UTF8'), dele FROM \"table\" WHERE id=7");
  ASSERT_TRUE(stored->Step());
  EXPECT_EQ(stored->Value(0).toByteArray().toStdString(), marked);
  const auto package = table::OpenStoredPackage(connection, 7);
  std::string bytes(package->Size(), '\0');
  table::ReadExactly(*package, 0, bytes.data(), bytes.size());
  EXPECT_EQ(bytes, large);
  // A new article gets an id after every imported one.
  connection.Prepare(table::AddStatement().toStdString())->Run();
  // The largest imported id is 7, so 8 follows, although the row imported last has id 3.
  EXPECT_EQ(connection.LastInsertRowid(), 8);
}

}  // namespace
}  // namespace velmora::access

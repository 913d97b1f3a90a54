/*
 * Damage in these tests is made by overwriting whole pages of real files on disk. The integrity
 * check must then report it, the choice of a backup must pass over it, and a restore must refuse
 * it as a source. The fixture fills a catalogue with 200 articles, and a test takes its backups
 * while that catalogue is still sound, since a damaged one is rejected. Row counts and byte
 * comparisons then show which file ended up where.
 */
#include "table/Integrity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "table/tests/CareTest.h"

namespace velmora::table {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using testing::BytesOf;
using testing::OverwritePages;
using testing::ScalarOf;

class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::AddArticles(catalogue, 200); }

  // A backup taken `age` days ago holding the catalogue as it is now.
  BackupFile BackupAged(int age) {
    const auto taken = fs::file_time_type::clock::now() - days(age);
    fs::last_write_time(catalogue.Path(), taken - days(1));
    const BackupResult result = CatalogueBackup(catalogue.Path()).MakeStartBackup({}, taken);
    // An EXPECT, because gtest's ASSERT macros return without a value and this method has to
    // return one.
    EXPECT_EQ(result.outcome, BackupOutcome::Made) << result.message;
    // The list starts with the newest backup, so a test that needs several must make the oldest
    // first, or this returns a different one from the backup just made.
    return ListBackups(catalogue.Path()).front();
  }

  std::string Count(const fs::path& file) const {
    return std::to_string(ScalarOf(file, "SELECT count(*) FROM [table]"));
  }

  testing::CatalogueFile catalogue{testing::kPageSize};
};

TEST_F(IntegrityTest, ASoundCatalogueWithAWriteInItsLogPasses) {
  // The connection stays open during the check: SQLite folds the log into the file when the last
  // connection closes, which would leave no write in the log to test.
  db::Connection program(catalogue.Path());
  ASSERT_NO_THROW(program.Prepare("DELETE FROM [table] WHERE id % 2 = 0")->Run());
  const IntegrityReport report = CheckIntegrity(catalogue.Path());
  EXPECT_EQ(report.verdict, Verdict::Good);
  EXPECT_TRUE(report.findings.empty());
}

TEST_F(IntegrityTest, OverwrittenPagesAreFoundInACopy) {
  struct Case {
    const char* name;
    std::uint64_t first;
    std::uint64_t count;
  };
  // Pages are numbered from 1, so the page count is also the last page's number. With 20 pages the
  // middle case would overwrite pages 10 to 12.
  const std::uint64_t last = testing::Pages(catalogue.Path());
  const Case cases[] = {{"the header and schema page", 1, 1},
                        {"the table's root page", 2, 1},
                        {"the live-flag index's root page", 4, 1},
                        {"data pages in the middle", last / 2, 3},
                        {"the last page", last, 1}};
  for (const Case& c : cases) {
    const fs::path copy = catalogue.Dir() / "copy.mdb";
    // A fresh copy for each case, so that damage from an earlier one can't make a later one pass.
    fs::copy_file(catalogue.Path(), copy, fs::copy_options::overwrite_existing);
    OverwritePages(copy, c.first, c.count);
    const IntegrityReport report = CheckIntegrity(copy);
    EXPECT_EQ(report.verdict, Verdict::Damaged) << c.name;
    EXPECT_FALSE(report.findings.empty()) << c.name;
  }
  EXPECT_EQ(CheckIntegrity(catalogue.Path()).verdict, Verdict::Good);
  EXPECT_THROW(CheckIntegrity(catalogue.Dir() / "missing.mdb"), CatalogueError);
  // Opening a missing SQLite file can create an empty one; the check must not leave that behind.
  EXPECT_FALSE(fs::exists(catalogue.Dir() / "missing.mdb"));
}

TEST_F(IntegrityTest, TheNewestBackupThatPassesIsNamed) {
  BackupAged(10);
  catalogue.Exec("INSERT INTO [table](nameitem) VALUES('later')");
  BackupAged(2);
  const std::vector<BackupFile> backups = ListBackups(catalogue.Path());
  ASSERT_EQ(backups.size(), 2u);
  const BackupFile& newer = backups[0];
  const BackupFile& older = backups[1];
  ASSERT_EQ(newer.slot, BackupSlot::Daily);
  EXPECT_EQ(NewestGoodBackup(catalogue.Path())->file, newer.file);

  OverwritePages(newer.file, 2, 1);
  const std::optional<BackupFile> good = NewestGoodBackup(catalogue.Path());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->file, older.file);
  EXPECT_EQ(good->slot, BackupSlot::Weekly);
  EXPECT_TRUE(Describe(*good).starts_with("«" + older.file.string() + "» (копия от "));

  // Page 2 of the newer backup is already overwritten, so now neither passes and there is nothing
  // to name.
  OverwritePages(older.file, 1, 1);
  EXPECT_EQ(NewestGoodBackup(catalogue.Path()), std::nullopt);
}

TEST_F(IntegrityTest, RestoringPutsTheBackupInPlaceAndKeepsTheDamagedFileWithItsLog) {
  const BackupFile backup = BackupAged(1);
  // This row is in the catalogue but not in the backup, so a count of 200 after the restore, not
  // 201, shows whose content is in place.
  catalogue.Exec("INSERT INTO [table](nameitem) VALUES('lost with the damage')");
  OverwritePages(catalogue.Path(), 2, 1);
  ASSERT_EQ(CheckIntegrity(catalogue.Path()).verdict, Verdict::Damaged);
  std::ofstream(catalogue.Path().string() + "-wal") << "the damaged file's log";
  const std::string damaged = BytesOf(catalogue.Path());

  const std::optional<fs::path> kept = RestoreFromBackup(catalogue.Path(), backup.file);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->parent_path(), catalogue.Dir());
  EXPECT_TRUE(std::regex_match(kept->filename().string(),
                               std::regex(R"(items-damaged-\d{4}-\d\d-\d\d-\d{6}\.mdb)")))
      << *kept;
  EXPECT_EQ(BytesOf(*kept), damaged);
  EXPECT_EQ(BytesOf(kept->string() + "-wal"), "the damaged file's log");
  // SQLite finds a log by the database's name, so one left here would be paired with the restored
  // file.
  EXPECT_FALSE(fs::exists(catalogue.Path().string() + "-wal"));

  EXPECT_EQ(CheckIntegrity(catalogue.Path()).verdict, Verdict::Good);
  EXPECT_EQ(Count(catalogue.Path()), "200");
  catalogue.Exec("INSERT INTO [table](nameitem) VALUES('after the restore')");
  EXPECT_EQ(Count(catalogue.Path()), "201");
  // The write after the restore reached only the catalogue, 201 rows against 200, so the two are
  // separate files.
  EXPECT_EQ(Count(backup.file), "200");
  EXPECT_FALSE(fs::exists(catalogue.Path().string() + ".restoring"));
}

TEST_F(IntegrityTest, ADamagedBackupIsNeverRestored) {
  const BackupFile backup = BackupAged(1);
  OverwritePages(backup.file, 2, 1);
  const std::string before = BytesOf(catalogue.Path());
  EXPECT_THROW(RestoreFromBackup(catalogue.Path(), backup.file), CatalogueError);
  EXPECT_EQ(BytesOf(catalogue.Path()), before);
  EXPECT_FALSE(fs::exists(catalogue.Path().string() + ".restoring"));
  // The iterator doesn't descend, so the backups' folder counts as one entry; a third would be a
  // leftover of the refused restore.
  EXPECT_EQ(std::distance(fs::directory_iterator(catalogue.Dir()), fs::directory_iterator()), 2)
      << "only the catalogue and the backups";
}

TEST_F(IntegrityTest, RestoringIsRefusedWhileAnotherProgramHasTheCatalogueOpen) {
  const BackupFile backup = BackupAged(1);
  int ready[2];
  // Nothing is ever written to this pipe. The child's read returns once every copy of the write
  // end is closed, which is why the child closes its own first.
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);
    // Opened after the fork, because an SQLite connection must not be carried into a child
    // process.
    db::Connection program(catalogue.Path());
    try {
      program.Prepare("SELECT count(*) FROM [table]")->Run();
    } catch (const db::EngineError&) {
      // The parent then finds the catalogue free and fails; this copy must not run tests on.
    }
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    // Ends the child without running destructors, so its copy of the fixture isn't torn down under
    // the parent.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const std::string before = BytesOf(catalogue.Path());
  try {
    RestoreFromBackup(catalogue.Path(), backup.file);
    ADD_FAILURE() << "restored under another program";
  } catch (const CatalogueError& error) {
    // A damaged backup raises the same exception type, so only the text, "open in another
    // program", tells the reasons apart.
    EXPECT_NE(std::string(error.what()).find("открыт другой программой"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(BytesOf(catalogue.Path()), before);
  ::close(release[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (const int fd : {ready[0], ready[1], release[0]}) ::close(fd);
}

TEST_F(IntegrityTest, AStartBackupOfADamagedCatalogueLeavesTheOlderBackupsAlone) {
  const BackupFile backup = BackupAged(1);
  const std::string good = BytesOf(backup.file);
  OverwritePages(catalogue.Path(), 2, 1);
  const BackupResult result = CatalogueBackup(catalogue.Path()).MakeStartBackup();
  EXPECT_EQ(result.outcome, BackupOutcome::Rejected);
  EXPECT_TRUE(result.message.starts_with("Резервная копия каталога не сделана: копия не прошла"))
      << result.message;
  EXPECT_EQ(BytesOf(backup.file), good);
  // The one file is the earlier backup: the rejected copy was not left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(BackupFolder(catalogue.Path())),
                          fs::directory_iterator()),
            1);
}

}  // namespace
}  // namespace velmora::table

#include "table/Backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/Connection.h"
#include "platform/text/Sizes.h"
#include "table/Integrity.h"
#include "table/tests/CareTest.h"

namespace velmora::table {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::hours;
using testing::ScalarOf;

class BackupTest : public ::testing::Test {
 protected:
  fs::file_time_type Day(int day) const { return base + days(day); }

  // A write on `day`: an article titled with the day, the file's time set to that day.
  void ChangeOn(int day) {
    catalogue.Exec("INSERT INTO [table](nameitem, item) VALUES('" + std::to_string(day) +
                   "', 'x')");
    fs::last_write_time(catalogue.Path(), Day(day));
  }

  BackupResult BackupOn(int day) {
    return CatalogueBackup(catalogue.Path()).MakeStartBackup({}, Day(day) + hours(1));
  }

  // The day each backup's copy holds, by its newest article, and its file time agreeing.
  std::map<BackupSlot, int> Held() const {
    std::map<BackupSlot, int> held;
    for (const BackupFile& backup : ListBackups(catalogue.Path())) {
      const auto day = static_cast<int>(
          ScalarOf(backup.file, "SELECT max(CAST(nameitem AS INTEGER)) FROM [table]"));
      EXPECT_EQ(backup.taken, Day(day) + hours(1)) << backup.file;
      held[backup.slot] = day;
    }
    return held;
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(BackupFolder(catalogue.Path()))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::CatalogueFile catalogue;
  const fs::file_time_type base = fs::file_time_type::clock::now() - days(365);
};

TEST_F(BackupTest, KeepsOneDailyOneWeeklyAndOneMonthlyCopy) {
  using enum BackupSlot;
  struct Step {
    int day;
    std::map<BackupSlot, int> held;
  };
  const Step steps[] = {
      {0, {{Daily, 0}}},
      {1, {{Daily, 1}, {Weekly, 0}}},
      // Not a week newer than the weekly copy: the old daily one goes.
      {2, {{Daily, 2}, {Weekly, 0}}},
      {8, {{Daily, 8}, {Weekly, 0}}},
      {9, {{Daily, 9}, {Weekly, 8}, {Monthly, 0}}},
      {10, {{Daily, 10}, {Weekly, 8}, {Monthly, 0}}},
      {17, {{Daily, 17}, {Weekly, 8}, {Monthly, 0}}},
      // Not thirty days newer than the monthly copy: the old weekly one goes.
      {18, {{Daily, 18}, {Weekly, 17}, {Monthly, 0}}},
      {42, {{Daily, 42}, {Weekly, 17}, {Monthly, 0}}},
      {43, {{Daily, 43}, {Weekly, 42}, {Monthly, 0}}},
      {50, {{Daily, 50}, {Weekly, 42}, {Monthly, 0}}},
      {51, {{Daily, 51}, {Weekly, 50}, {Monthly, 42}}},
  };
  for (const Step& step : steps) {
    ChangeOn(step.day);
    const BackupResult result = BackupOn(step.day);
    ASSERT_EQ(result.outcome, BackupOutcome::Made) << step.day << ": " << result.message;
    EXPECT_EQ(result.file, BackupFolder(catalogue.Path()) / "items-daily.mdb");
    EXPECT_EQ(Held(), step.held) << "day " << step.day;
  }
  EXPECT_EQ(FolderNames(),
            (std::vector<std::string>{"items-daily.mdb", "items-monthly.mdb", "items-weekly.mdb"}));
}

TEST_F(BackupTest, MadeOnlyWhenTheCatalogueOrItsLogChanged) {
  ChangeOn(0);
  ASSERT_EQ(BackupOn(0).outcome, BackupOutcome::Made);
  const BackupResult unchanged = BackupOn(1);
  EXPECT_EQ(unchanged.outcome, BackupOutcome::Unchanged);
  EXPECT_EQ(unchanged.file, BackupFolder(catalogue.Path()) / "items-daily.mdb");
  EXPECT_NE(unchanged.message.find("не менялся"), std::string::npos) << unchanged.message;

  // The program merely reading leaves an empty log: no change.
  db::Connection program(catalogue.Path());
  ASSERT_NO_THROW(program.Prepare("SELECT count(*) FROM [table]")->Run());
  EXPECT_EQ(BackupOn(2).outcome, BackupOutcome::Unchanged);

  // A write still in the log while the program runs is one.
  ASSERT_NO_THROW(program.Prepare("INSERT INTO [table](nameitem) VALUES('3')")->Run());
  ASSERT_EQ(BackupOn(3).outcome, BackupOutcome::Made);
  EXPECT_EQ(Held(), (std::map<BackupSlot, int>{{BackupSlot::Daily, 3}, {BackupSlot::Weekly, 0}}));
}

TEST_F(BackupTest, ACopyTakenDuringAnotherWriteHoldsOnlyWhatWasCommittedAndStandsAlone) {
  testing::AddArticles(catalogue, 100);
  db::Connection writer(catalogue.Path());
  ASSERT_NO_THROW({
    writer.Begin();
    writer.Prepare("INSERT INTO [table](nameitem) VALUES('open')")->Run();
  });
  const BackupResult result = CatalogueBackup(catalogue.Path()).MakeStartBackup();
  ASSERT_EQ(result.outcome, BackupOutcome::Made) << result.message;
  EXPECT_NO_THROW(writer.Commit());

  EXPECT_EQ(ScalarOf(result.file, "SELECT count(*) FROM [table]"), 100);
  EXPECT_EQ(CheckIntegrity(result.file).verdict, Verdict::Good);
  // A rollback journal (header bytes 18 and 19), so the copy needs no log beside it.
  const std::string header = testing::BytesOf(result.file).substr(18, 2);
  EXPECT_EQ(header, std::string("\x01\x01"));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"items-daily.mdb"});
}

TEST_F(BackupTest, ReportsProgressByPagesAndStopsWhenCancelled) {
  catalogue.Exec("INSERT INTO [table](nameitem, file) VALUES('big', zeroblob(12 << 20))");
  std::vector<std::pair<int, int>> steps;
  CatalogueBackup backup(catalogue.Path());
  ASSERT_EQ(
      backup.MakeStartBackup([&steps](int copied, int total) { steps.emplace_back(copied, total); })
          .outcome,
      BackupOutcome::Made);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_GE(steps.back().second, 3072);
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].first, steps[i - 1].first);
  EXPECT_EQ(steps.back().first, steps.back().second);

  const std::string before = testing::BytesOf(BackupFolder(catalogue.Path()) / "items-daily.mdb");
  catalogue.Exec("INSERT INTO [table](nameitem) VALUES('later')");
  fs::last_write_time(catalogue.Path(), fs::file_time_type::clock::now() + hours(1));
  CatalogueBackup cancelled(catalogue.Path());
  const BackupResult result =
      cancelled.MakeStartBackup([&cancelled](int, int) { cancelled.Cancel(); });
  EXPECT_EQ(result.outcome, BackupOutcome::Cancelled);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"items-daily.mdb"});
  EXPECT_EQ(testing::BytesOf(BackupFolder(catalogue.Path()) / "items-daily.mdb"), before);
}

TEST_F(BackupTest, CopyToWritesACheckedCopyAndNeverReplacesAFile) {
  testing::AddArticles(catalogue, 10);
  const fs::path target = catalogue.Dir() / "copy.mdb";
  ASSERT_TRUE(CatalogueBackup(catalogue.Path()).CopyTo(target));
  EXPECT_EQ(ScalarOf(target, "SELECT count(*) FROM [table]"), 10);

  std::ofstream(catalogue.Dir() / "taken.mdb") << "mine";
  try {
    CatalogueBackup(catalogue.Path()).CopyTo(catalogue.Dir() / "taken.mdb");
    FAIL() << "replaced a file";
  } catch (const CatalogueError& error) {
    EXPECT_NE(std::string(error.what()).find("уже существует"), std::string::npos);
  }
  EXPECT_EQ(testing::BytesOf(catalogue.Dir() / "taken.mdb"), "mine");
  EXPECT_FALSE(fs::exists(catalogue.Dir() / "taken.mdb.part"));
}

TEST(Room, IsMeasuredOnTheFoldersFileSystem) {
  const testing::CatalogueFile catalogue;
  EXPECT_EQ(LackOfRoom(catalogue.Dir(), 1, "Копия не сделана"), std::nullopt);
  const auto refusal = LackOfRoom(catalogue.Dir(), std::uint64_t{1} << 50, "Копия не сделана");
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->starts_with("Копия не сделана: в папке «" + catalogue.Dir().string() +
                                   "» свободно "))
      << *refusal;
  EXPECT_TRUE(refusal->ends_with(", а нужно 1024,0 ТБ.")) << *refusal;

  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 байт"}, {1023, "1023 байт"}, {1536, "1,5 КБ"}, {5 << 20, "5,0 МБ"}};
  for (const auto& [bytes, text] : sizes)
    EXPECT_EQ(velmora::text::HumanSize(bytes).toStdString(), text);
}

}  // namespace
}  // namespace velmora::table

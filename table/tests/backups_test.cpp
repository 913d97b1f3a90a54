/*
 * Drives catalogue backups through simulated days and checks which copies remain, what they hold
 * and how much was written. The fixture stamps the catalogue with a day, runs a backup an hour
 * later on that same clock, and reads the day back out of each copy, so a rotation table can be
 * compared as a map. Further tests interrupt a backup by cancelling, killing the process, writing
 * concurrently or damaging pages, and require the existing copies to stay intact. The closing
 * tests cover the free-space check that can refuse a copy.
 */
#include "table/Backups.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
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

// Day numbers are the shared currency here: ChangeOn writes one into the catalogue, BackupOn
// passes it as the time of the backup, and Held recovers it from the copies.
class BackupTest : public ::testing::Test {
 protected:
  fs::file_time_type Day(int day) const { return base + days(day); }

  // A write on `day`: an article titled with the day, the file's time set to that day.
  void ChangeOn(int day) {
    // The title is the day number itself, because Held finds a copy's day by taking the largest
    // numeric title.
    catalogue.Exec("INSERT INTO [table](nameitem, item) VALUES('" + std::to_string(day) +
                   "', 'x')");
    // Comes after the insert, since the write itself would stamp the file with the real present
    // time.
    fs::last_write_time(catalogue.Path(), Day(day));
  }

  // Articles that no day's count takes for its own: "bulk-1"…, of 1000 characters.
  void AddBulk(int count) {
    // The recursive query yields 1 to count, and a count of 0 would still add one row. In SQLite
    // 'bulk-7' cast to an integer is 0, so these rows never raise the maximum that Held reads.
    catalogue.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(count) +
                   ") INSERT INTO [table](nameitem, item) SELECT 'bulk-' || i, "
                   "printf('%.1000c', 'x') FROM n");
  }

  // Backups on days 0 and 1: the next one on day 2 replaces the daily copy, which stays where it
  // is (the weekly one is not a week older).
  fs::path DailyAndWeekly() {
    // Day 0 fills the daily slot; on day 1 that copy moves up into the empty weekly slot and a new
    // daily one is made. The returned path is the daily copy, the one a day 2 backup works on.
    for (const int day : {0, 1}) {
      ChangeOn(day);
      EXPECT_EQ(BackupOn(day).outcome, BackupOutcome::Made);
    }
    return BackupFolder(catalogue.Path()) / "items-daily.mdb";
  }

  // The backup runs one hour after the change, so its time is later than the catalogue's, and Held
  // can check that exact hour on the copy.
  BackupResult BackupOn(int day, const BackupSettings& settings = {}) {
    return CatalogueBackup(catalogue.Path(), settings).MakeStartBackup({}, Day(day) + hours(1));
  }

  // The day each backup's copy holds, by its newest article, and its file time agreeing.
  std::map<BackupSlot, int> Held(const BackupSettings& settings = {}) const {
    // Also checks that each copy's file time equals the backup's own time, not the time the test
    // ran. Being a map, the result does not depend on the order in which the copies are listed.
    std::map<BackupSlot, int> held;
    for (const BackupFile& backup : ListBackups(catalogue.Path(), settings)) {
      const auto day = static_cast<int>(
          ScalarOf(backup.file, "SELECT max(CAST(nameitem AS INTEGER)) FROM [table]"));
      EXPECT_EQ(backup.taken, Day(day) + hours(1)) << backup.file;
      held[backup.slot] = day;
    }
    return held;
  }

  // Lists everything in the folder, not just recognised backups, so a leftover partial file or log
  // shows up as an extra name. Sorted because directory iteration has no defined order; throws if
  // the folder does not exist.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(BackupFolder(catalogue.Path()))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::CatalogueFile catalogue{testing::kPageSize};
  // Fixed once per test so that all day numbers share an origin. A year back keeps even day 51 in
  // the past.
  const fs::file_time_type base = fs::file_time_type::clock::now() - days(365);
};

TEST_F(BackupTest, KeepsOneDailyOneWeeklyAndOneMonthlyCopy) {
  using enum BackupSlot;
  struct Step {
    int day;
    std::map<BackupSlot, int> held;
  };
  // The rule behind the table: the old daily copy moves up to weekly when it is at least 7 days
  // newer than the weekly one, and the weekly copy it displaces moves to monthly when at least 30
  // days newer than the monthly one; an empty slot takes whatever comes. On day 51, daily 50
  // against weekly 42 is 8 days, so 50 becomes weekly; 42 against monthly 0 is 42 days, so 42
  // becomes monthly and 0 goes. On day 43, weekly 17 is only 17 days newer than monthly 0, so it
  // is dropped.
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
  // The steps build on one another: each expects the copies left by the previous one, so they
  // cannot be reordered or run alone.
  for (const Step& step : steps) {
    ChangeOn(step.day);
    const BackupResult result = BackupOn(step.day);
    ASSERT_EQ(result.outcome, BackupOutcome::Made) << step.day << ": " << result.message;
    EXPECT_EQ(result.file, BackupFolder(catalogue.Path()) / "items-daily.mdb");
    EXPECT_EQ(Held(), step.held) << "day " << step.day;
  }
  // After twelve rotations no temporary or renamed file may remain beside the three slots.
  EXPECT_EQ(FolderNames(),
            (std::vector<std::string>{"items-daily.mdb", "items-monthly.mdb", "items-weekly.mdb"}));
}

TEST_F(BackupTest, KeepsOnlyTheSlotsTheSettingsName) {
  using enum BackupSlot;
  using enum BackupOutcome;
  struct Step {
    int day;
    BackupOutcome outcome;
    std::map<BackupSlot, int> held;
  };
  struct Case {
    std::vector<BackupSlot> keep;
    std::vector<Step> steps;
  };
  // The first slot kept takes the new copy, and its period decides when one is due. With Weekly
  // first, day 3 is NotDue although the catalogue changed, and day 7 is due. Promotion then skips
  // slots not kept: with Daily and Monthly, on day 32 the daily copy of day 31 is 31 days newer
  // than monthly 0 and replaces it, while on day 31 the daily copy of day 2 simply goes.
  const Case cases[] = {
      {{Daily}, {{0, Made, {{Daily, 0}}}, {1, Made, {{Daily, 1}}}, {40, Made, {{Daily, 40}}}}},
      // The newest copy is a week old at most, not a day.
      {{Weekly, Monthly},
       {{0, Made, {{Weekly, 0}}},
        {3, NotDue, {{Weekly, 0}}},
        {7, Made, {{Weekly, 7}, {Monthly, 0}}},
        {14, Made, {{Weekly, 14}, {Monthly, 0}}},
        {40, Made, {{Weekly, 40}, {Monthly, 0}}},
        {47, Made, {{Weekly, 47}, {Monthly, 40}}}}},
      {{Daily, Monthly},
       {{0, Made, {{Daily, 0}}},
        {1, Made, {{Daily, 1}, {Monthly, 0}}},
        {2, Made, {{Daily, 2}, {Monthly, 0}}},
        {31, Made, {{Daily, 31}, {Monthly, 0}}},
        {32, Made, {{Daily, 32}, {Monthly, 31}}}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The previous case ended on a high day number; left in the table, it would be the maximum
    // that Held finds in every copy of this case.
    catalogue.Exec("DELETE FROM [table]");
    BackupSettings settings;
    // A folder of its own for each case, so that copies from an earlier case do not take part in
    // this one's rotation.
    settings.folder = "backups-" + std::to_string(i);
    settings.keep = c.keep;
    for (const Step& step : c.steps) {
      ChangeOn(step.day);
      const BackupResult result = BackupOn(step.day, settings);
      EXPECT_EQ(result.outcome, step.outcome) << step.day << ": " << result.message;
      EXPECT_EQ(Held(settings), step.held) << "day " << step.day;
    }
  }
}

TEST_F(BackupTest, CopiesOfSlotsNoLongerKeptGoOnlyOnceANewCopyIsIn) {
  // Eight days apart, each copy qualifies for the next slot: after day 16 the slots hold daily 16,
  // weekly 8 and monthly 0.
  for (const int day : {0, 8, 16}) {
    ChangeOn(day);
    ASSERT_EQ(BackupOn(day).outcome, BackupOutcome::Made);
  }
  ASSERT_EQ(ListBackups(catalogue.Path()).size(), 3u);
  BackupSettings dailyOnly;
  dailyOnly.keep = {BackupSlot::Daily};
  // Narrowing the settings alone deletes nothing. With no change to the catalogue no new copy is
  // made, so all three old ones must remain.
  EXPECT_EQ(BackupOn(17, dailyOnly).outcome, BackupOutcome::Unchanged);
  EXPECT_EQ(ListBackups(catalogue.Path()).size(), 3u);

  ChangeOn(18);
  const BackupResult result = BackupOn(18, dailyOnly);
  ASSERT_EQ(result.outcome, BackupOutcome::Made) << result.message;
  const fs::path folder = BackupFolder(catalogue.Path());
  // The dropped files are reported weekly first, then monthly, and the message to the user names
  // them as well.
  EXPECT_EQ(result.dropped,
            (std::vector<fs::path>{folder / "items-weekly.mdb", folder / "items-monthly.mdb"}));
  EXPECT_NE(result.message.find("Удалены копии, которые настройки больше не хранят: «" +
                                (folder / "items-weekly.mdb").string()),
            std::string::npos)
      << result.message;
  // Listed with the default settings, which keep more slots, so a weekly or monthly copy left
  // behind would be seen.
  EXPECT_EQ(Held(), (std::map<BackupSlot, int>{{BackupSlot::Daily, 18}}));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"items-daily.mdb"});
}

TEST_F(BackupTest, GoesToTheFolderTheSettingsNameAndNowhereWhenTurnedOff) {
  const QTemporaryDir elsewhere;
  BackupSettings settings;
  // This subfolder does not exist yet, so the backup has to create both it and the catalogue's own
  // folder inside it.
  settings.folder = fs::path(elsewhere.path().toStdString()) / "копии";
  settings.source = catalogue.Dir() / "velmora.conf";
  ChangeOn(0);
  const BackupResult made = BackupOn(0, settings);
  ASSERT_EQ(made.outcome, BackupOutcome::Made) << made.message;
  const fs::path folder = BackupFolder(catalogue.Path(), settings);
  EXPECT_EQ(made.file, folder / "items-daily.mdb");
  EXPECT_EQ(folder.parent_path(), settings.folder);
  // The copies hold the whole catalogue, so their folder is open to its owner only, even outside
  // the catalogue's directory.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(BackupFolder(catalogue.Path())));
  EXPECT_EQ(Held(settings), (std::map<BackupSlot, int>{{BackupSlot::Daily, 0}}));
  EXPECT_EQ(NewestGoodBackup(catalogue.Path(), nullptr, settings)->file, made.file);
  // The search for a good backup follows the settings it is given: with the defaults it looks
  // beside the catalogue and finds none.
  EXPECT_EQ(NewestGoodBackup(catalogue.Path()), std::nullopt);

  settings.enabled = false;
  // The catalogue is changed first, so that the outcome can only come from the switch and not from
  // there being nothing new to copy.
  ChangeOn(1);
  const BackupResult off = BackupOn(1, settings);
  EXPECT_EQ(off.outcome, BackupOutcome::Off);
  EXPECT_EQ(off.message,
            "Резервные копии каталога выключены в настройках «" + settings.source.string() + "».");
  EXPECT_EQ(Held(settings), (std::map<BackupSlot, int>{{BackupSlot::Daily, 0}}));
  EXPECT_FALSE(fs::exists(BackupFolder(catalogue.Path())));
}

TEST_F(BackupTest, MadeOnlyWhenTheCatalogueOrItsLogChanged) {
  ChangeOn(0);
  ASSERT_EQ(BackupOn(0).outcome, BackupOutcome::Made);
  // Even when nothing is copied, the result names the backup that is still current.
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
  // The daily copy of day 0 moved into the empty weekly slot when this one was made.
  EXPECT_EQ(Held(), (std::map<BackupSlot, int>{{BackupSlot::Daily, 3}, {BackupSlot::Weekly, 0}}));
}

TEST_F(BackupTest, ACopyTakenDuringAnotherWriteHoldsOnlyWhatWasCommittedAndStandsAlone) {
  testing::AddArticles(catalogue, 100);
  db::Connection writer(catalogue.Path());
  // The transaction stays open across the whole backup, with its row written but not committed.
  ASSERT_NO_THROW({
    writer.Begin();
    writer.Prepare("INSERT INTO [table](nameitem) VALUES('open')")->Run();
  });
  const BackupResult result = CatalogueBackup(catalogue.Path()).MakeStartBackup();
  ASSERT_EQ(result.outcome, BackupOutcome::Made) << result.message;
  // The backup must not have taken a lock or changed anything that would make the waiting writer
  // fail.
  EXPECT_NO_THROW(writer.Commit());

  // Exactly 100: the uncommitted row is absent and none of the committed ones is lost.
  EXPECT_EQ(ScalarOf(result.file, "SELECT count(*) FROM [table]"), 100);
  EXPECT_EQ(CheckIntegrity(result.file).verdict, Verdict::Good);
  // A rollback journal (header bytes 18 and 19), so the copy needs no log beside it.
  const std::string header = testing::BytesOf(result.file).substr(18, 2);
  EXPECT_EQ(header, std::string("\x01\x01"));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"items-daily.mdb"});
}

TEST_F(BackupTest, ReportsProgressByPagesAndStopsWhenCancelled) {
  // 12 << 20 is 12,582,912 bytes, or 3072 pages of 4096 bytes: enough for several progress
  // reports, and the source of the lower bound on the total below.
  catalogue.Exec("INSERT INTO [table](nameitem, file) VALUES('big', zeroblob(12 << 20))");
  std::vector<std::pair<int, int>> steps;
  CatalogueBackup backup(catalogue.Path());
  ASSERT_EQ(
      backup.MakeStartBackup([&steps](int copied, int total) { steps.emplace_back(copied, total); })
          .outcome,
      BackupOutcome::Made);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_GE(steps.back().second, 3072);
  // The count may stand still but never goes back, and the last report must reach the total.
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].first, steps[i - 1].first);
  EXPECT_EQ(steps.back().first, steps.back().second);

  const std::string before = testing::BytesOf(BackupFolder(catalogue.Path()) / "items-daily.mdb");
  catalogue.Exec("INSERT INTO [table](nameitem) VALUES('later')");
  // The first copy carries the real present time, so the catalogue is put an hour ahead to count
  // as changed after it.
  fs::last_write_time(catalogue.Path(), fs::file_time_type::clock::now() + hours(1));
  CatalogueBackup cancelled(catalogue.Path());
  // Cancels from inside the first progress report, when the copy is under way but not in place.
  const BackupResult result =
      cancelled.MakeStartBackup([&cancelled](int, int) { cancelled.Cancel(); });
  EXPECT_EQ(result.outcome, BackupOutcome::Cancelled);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"items-daily.mdb"});
  EXPECT_EQ(testing::BytesOf(BackupFolder(catalogue.Path()) / "items-daily.mdb"), before);
}

TEST_F(BackupTest, TheCopyThatWouldGoIsBroughtUpToDateWritingOnlyThePagesThatChanged) {
  // About 3 MB of articles, so that the few pages touched by one update stay well below a
  // twentieth of the file.
  AddBulk(3000);
  const fs::path daily = DailyAndWeekly();
  const fs::path weekly = daily.parent_path() / "items-weekly.mdb";
  // Content and time of the weekly copy are kept, because refreshing the daily one must leave its
  // neighbour untouched.
  const std::string weeklyBytes = testing::BytesOf(weekly);
  const fs::file_time_type weeklyTaken = fs::last_write_time(weekly);

  // Comes before ChangeOn, whose last act is to set the file's time to day 2.
  catalogue.Exec("UPDATE [table] SET item = 'changed' WHERE nameitem = 'bulk-1500'");
  ChangeOn(2);
  const BackupResult result = BackupOn(2);
  ASSERT_EQ(result.outcome, BackupOutcome::Made) << result.message;
  EXPECT_EQ(result.file, daily);
  EXPECT_EQ(result.message, "Сделана резервная копия каталога: «" + daily.string() + "».");
  EXPECT_GT(result.written, 0u);
  // The bound that tells a refresh from a full copy, for which written equals the file size.
  EXPECT_LT(result.written, fs::file_size(daily) / 20) << fs::file_size(daily);
  EXPECT_EQ(Held(), (std::map<BackupSlot, int>{{BackupSlot::Daily, 2}, {BackupSlot::Weekly, 0}}));
  EXPECT_EQ(ScalarOf(daily, "SELECT count(*) FROM [table] WHERE item = 'changed'"), 1);
  EXPECT_EQ(testing::BytesOf(weekly), weeklyBytes);
  EXPECT_EQ(fs::last_write_time(weekly), weeklyTaken);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"items-daily.mdb", "items-weekly.mdb"}));
  // Page for page what a new copy holds.
  ASSERT_TRUE(CatalogueBackup(catalogue.Path()).CopyTo(catalogue.Dir() / "whole.mdb"));
  EXPECT_EQ(testing::DifferingPages(daily, catalogue.Dir() / "whole.mdb"),
            std::vector<std::uint64_t>{});

  // A new copy when the daily one moves up, and the whole copy is what it writes.
  ChangeOn(8);
  // The daily copy of day 2 is not a week newer than weekly 0, so it would go and can be refreshed
  // in place. On day 9 the daily copy is that of day 8, which moves up to weekly and has to keep
  // its content, so a whole new file is written.
  EXPECT_LT(BackupOn(8).written, fs::file_size(daily) / 20);
  ChangeOn(9);
  const BackupResult moved = BackupOn(9);
  ASSERT_EQ(moved.outcome, BackupOutcome::Made) << moved.message;
  EXPECT_EQ(moved.written, fs::file_size(daily));
  EXPECT_EQ(Held(),
            (std::map<BackupSlot, int>{
                {BackupSlot::Daily, 9}, {BackupSlot::Weekly, 8}, {BackupSlot::Monthly, 0}}));
}

TEST_F(BackupTest, ARefreshDuringAnotherWriteStartsOverAndEndsAsANewCopyWould) {
  // The blob spreads the refresh over enough pages for progress to be reported while it runs.
  catalogue.Exec("INSERT INTO [table](nameitem, file) VALUES('big', zeroblob(12 << 20))");
  const fs::path daily = DailyAndWeekly();
  ChangeOn(2);
  bool written = false;
  const BackupResult result =
      CatalogueBackup(catalogue.Path())
          .MakeStartBackup(
              [this, &written](int, int) {
                // The exchange lets only the first report write. A write on each report would keep
                // changing the catalogue under the refresh.
                if (!std::exchange(written, true)) {
                  catalogue.Exec("INSERT INTO [table](nameitem) VALUES('meanwhile')");
                }
              },
              Day(2) + hours(1));
  ASSERT_EQ(result.outcome, BackupOutcome::Made) << result.message;
  ASSERT_TRUE(written);
  // Starting over must not turn into a full copy: the bytes written stay under a twentieth of the
  // file.
  EXPECT_LT(result.written, fs::file_size(daily) / 20);
  EXPECT_EQ(ScalarOf(daily, "SELECT count(*) FROM [table] WHERE nameitem = 'meanwhile'"), 1);
  ASSERT_TRUE(CatalogueBackup(catalogue.Path()).CopyTo(catalogue.Dir() / "whole.mdb"));
  EXPECT_EQ(testing::DifferingPages(daily, catalogue.Dir() / "whole.mdb"),
            std::vector<std::uint64_t>{});
  EXPECT_EQ(CheckIntegrity(daily).verdict, Verdict::Good);
}

TEST_F(BackupTest, ACatalogueMostlyRewrittenGetsANewCopy) {
  catalogue.Exec("INSERT INTO [table](nameitem, file) VALUES('big', zeroblob(12 << 20))");
  const fs::path daily = DailyAndWeekly();
  // Random bytes in place of zeros change nearly every page, so patching would save nothing and a
  // whole copy is expected.
  catalogue.Exec("UPDATE [table] SET file = randomblob(12 << 20) WHERE nameitem = 'big'");
  ChangeOn(2);
  const BackupResult result = BackupOn(2);
  ASSERT_EQ(result.outcome, BackupOutcome::Made) << result.message;
  EXPECT_EQ(result.written, fs::file_size(daily));
  // The slots end up just as after a refresh: a new copy written over the same slot does not count
  // as a promotion.
  EXPECT_EQ(Held(), (std::map<BackupSlot, int>{{BackupSlot::Daily, 2}, {BackupSlot::Weekly, 0}}));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"items-daily.mdb", "items-weekly.mdb"}));
}

TEST_F(BackupTest, ARefreshNeverPutsADamagedStateOrAHalfOneInTheCopy) {
  catalogue.Exec("INSERT INTO [table](nameitem, file) VALUES('big', zeroblob(12 << 20))");
  const fs::path daily = DailyAndWeekly();
  // The reference for all three interruptions below; each has to leave the daily copy equal to
  // these bytes.
  const std::string before = testing::BytesOf(daily);
  ChangeOn(2);

  // Stopped while copying, by Cancel and by death: the copy stays as it was.
  CatalogueBackup cancelled(catalogue.Path());
  // The cancel arrives with the first progress report, and nothing half-written may remain in the
  // folder.
  EXPECT_EQ(
      cancelled.MakeStartBackup([&cancelled](int, int) { cancelled.Cancel(); }, Day(2)).outcome,
      BackupOutcome::Cancelled);
  EXPECT_EQ(testing::BytesOf(daily), before);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"items-daily.mdb", "items-weekly.mdb"}));
  // A separate process is needed because SIGKILL cannot be caught: no destructor or clean-up code
  // runs, as in a real crash.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CatalogueBackup(catalogue.Path())
        .MakeStartBackup([](int, int) { std::raise(SIGKILL); }, Day(2));
    // Reached only if no report came. Leaving at once keeps the child from running the remaining
    // tests, and its normal exit then fails the check for a signal.
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The killed child leaves its page file behind. This has to be checked before ListBackups is
  // called, because after that call the folder holds just the two copies again.
  EXPECT_TRUE(fs::exists(daily.string() + ".pages"));
  EXPECT_EQ(ListBackups(catalogue.Path()).size(), 2u);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"items-daily.mdb", "items-weekly.mdb"}));
  EXPECT_EQ(testing::BytesOf(daily), before);

  // The catalogue damaged: the refreshed state fails its check and the copy is left alone.
  testing::OverwritePages(catalogue.Path(), 2, 1);
  const BackupResult damaged = BackupOn(2);
  EXPECT_EQ(damaged.outcome, BackupOutcome::Rejected);
  EXPECT_TRUE(damaged.message.starts_with("Резервная копия каталога не сделана: копия не прошла"))
      << damaged.message;
  EXPECT_EQ(testing::BytesOf(daily), before);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"items-daily.mdb", "items-weekly.mdb"}));
}

TEST_F(BackupTest, CopyToWritesACheckedCopyAndNeverReplacesAFile) {
  testing::AddArticles(catalogue, 10);
  const fs::path target = catalogue.Dir() / "copy.mdb";
  ASSERT_TRUE(CatalogueBackup(catalogue.Path()).CopyTo(target));
  EXPECT_EQ(ScalarOf(target, "SELECT count(*) FROM [table]"), 10);

  std::ofstream(catalogue.Dir() / "taken.mdb") << "mine";
  try {
    // A target that exists is refused with an error and keeps its content, and no .part file is
    // left beside it.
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
  // 1 << 50 bytes is 1024 ТБ, the largest unit the message uses, and more than an ordinary disk
  // has free.
  const auto refusal = LackOfRoom(catalogue.Dir(), std::uint64_t{1} << 50, "Копия не сделана");
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->starts_with("Копия не сделана: в папке «" + catalogue.Dir().string() +
                                   "» свободно "))
      << *refusal;
  EXPECT_TRUE(refusal->ends_with(", а нужно 1024,0 ТБ.")) << *refusal;

  // Units change at 1024, so 1023 is still shown in bytes, and 1536 / 1024 gives 1,5 with a
  // decimal comma.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 байт"}, {1023, "1023 байт"}, {1536, "1,5 КБ"}, {5 << 20, "5,0 МБ"}};
  for (const auto& [bytes, text] : sizes)
    EXPECT_EQ(velmora::text::HumanSize(bytes).toStdString(), text);
}

TEST(Room, BackupsLeaveTheSafeMarginFree) {
  const testing::CatalogueFile catalogue;
  // A twentieth of the file system, but at least 1 GiB: 100 GiB gives 5, 200 GiB gives 10, 20 GiB
  // gives exactly 1, and a size of 0 still gives 1.
  const std::pair<std::uint64_t, std::uint64_t> margins[] = {{0, 1ull << 30},
                                                             {20ull << 30, 1ull << 30},
                                                             {100ull << 30, 5ull << 30},
                                                             {200ull << 30, 10ull << 30}};
  for (const auto& [fileSystem, margin] : margins) EXPECT_EQ(SafeMargin(fileSystem), margin);
  // On the real disk: what fits without the margin is refused with it.
  const fs::space_info space = fs::space(catalogue.Dir());
  const std::uint64_t margin = SafeMargin(space.capacity);
  // Other programs may use the disk between the measurement and the checks, so each request stays
  // 256 MiB away from the boundary.
  constexpr std::uint64_t kSlack = std::uint64_t{256} << 20;
  // On a disk too full for both requests this part is passed over. With 100 GiB free and a 5 GiB
  // margin, 94.75 GiB must be accepted, while 95.25 GiB is accepted without the margin and refused
  // with it.
  if (space.available > margin + 2 * kSlack) {
    const std::uint64_t fits = space.available - margin - kSlack;
    const std::uint64_t intoTheMargin = space.available - margin + kSlack;
    EXPECT_EQ(LackOfRoom(catalogue.Dir(), fits, "Копия не сделана", KeepFree::SafeMargin),
              std::nullopt);
    EXPECT_EQ(LackOfRoom(catalogue.Dir(), intoTheMargin, "Копия не сделана"), std::nullopt);
    const auto kept =
        LackOfRoom(catalogue.Dir(), intoTheMargin, "Копия не сделана", KeepFree::SafeMargin);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->ends_with(" и ещё " + velmora::text::HumanSize(margin).toStdString() +
                                ", которые Velmora всегда оставляет свободными."))
        << *kept;
  }
}

}  // namespace
}  // namespace velmora::table

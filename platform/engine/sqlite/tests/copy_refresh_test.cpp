/*
 * Refreshes an outdated copy of a catalogue through a log and checks that the result equals a copy
 * made afresh. Begin opens the log, CopyFrom fills it while the copy stays as it was, and Commit
 * brings the copy up to date; Seal stops short of that, leaving a complete log that FinishRefresh
 * can play later. The tests cover the plain path, a shrinking catalogue, cancelling, the size
 * limit and a process killed along the way.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/engine/CopyRefresh.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/tests/CareTest.h"

namespace velmora::db {
namespace {

namespace fs = std::filesystem;
using testing::BytesOf;
using testing::DifferingPages;

// Sets up three files: `catalogue`, `copy`, which is one change behind it, and `whole`, a full
// copy taken after the change. A refreshed `copy` is therefore expected to match `whole` page for
// page.
class CopyRefreshTest : public ::testing::Test {
 protected:
  CopyRefreshTest() {
    // The printf repeats x 1000 times, so 2000 rows make about 2 MB and the single row changed
    // below touches a small share of the pages.
    catalogue.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO [table](nameitem, item) SELECT 'a' || i, printf('%.1000c', 'x') FROM n");
    CopyDatabase(Database::OpenExisting(catalogue.Path()), copy, {}, never);
    old = BytesOf(copy);
    catalogue.Exec("UPDATE [table] SET item = 'changed' WHERE nameitem = 'a1000'");
    CopyDatabase(Database::OpenExisting(catalogue.Path()), whole, {}, never);
  }

  // Runs the refresh in a child process that dies by SIGKILL once `before` is done.
  void DieAfter(const std::function<void(CopyRefresh&)>& before) const {
    // The child must never return into the test runner, or the remaining tests would run twice;
    // the SIGKILL below sees to that.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Opened anew in the child, because a SQLite connection must not be carried across a fork.
      const Database source = Database::OpenExisting(catalogue.Path());
      const std::unique_ptr<CopyRefresh> refresh = CopyRefresh::Begin(source, copy, kLimit);
      if (refresh && refresh->CopyFrom(source, {}, never) == CopyRefresh::Copied::Done) {
        before(*refresh);
      }
      // SIGKILL can't be caught: no destructor runs, so the log is left as a crash or a power cut
      // of the process would leave it.
      std::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A fatal assertion here ends this helper only, and the calling test goes on.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(RefreshLog(copy)));
  }

  // 64 MiB, far above what one changed row needs.
  static constexpr std::uint64_t kLimit = std::uint64_t{64} << 20;
  // Must stay ahead of `copy` and `whole`: members are initialised in this order, and both paths
  // are built from its directory.
  testing::CatalogueFile catalogue{testing::kPageSize};
  const fs::path copy = catalogue.Dir() / "copy.mdb";
  const fs::path whole = catalogue.Dir() / "whole.mdb";
  // Well in the past, so that it can't be mistaken for the time at which the file was really
  // written.
  const fs::file_time_type taken = fs::file_time_type::clock::now() - std::chrono::hours(30);
  const std::atomic<bool> never = false;
  std::string old;
};

TEST_F(CopyRefreshTest, WritesOnlyThePagesThatDifferAndEndsAsANewCopyWould) {
  const Database source = Database::OpenExisting(catalogue.Path());
  const std::unique_ptr<CopyRefresh> refresh = CopyRefresh::Begin(source, copy, kLimit);
  ASSERT_TRUE(refresh);
  ASSERT_EQ(refresh->CopyFrom(source, {}, never), CopyRefresh::Copied::Done);
  // The new pages are still in the log alone at this point.
  EXPECT_EQ(BytesOf(copy), old);
  {
    // The image shows the catalogue as it will be after the commit. The block closes it before
    // Commit changes the copy.
    const Database image = refresh->OpenImage();
    EXPECT_EQ(image.Integer("SELECT count(*) FROM [table] WHERE item = 'changed'"), 1);
  }
  refresh->Commit(taken);
  EXPECT_EQ(DifferingPages(copy, whole), std::vector<std::uint64_t>{});
  EXPECT_EQ(fs::last_write_time(copy), taken);
  EXPECT_FALSE(fs::exists(RefreshLog(copy)));
  const std::uint64_t pages = fs::file_size(copy) / testing::kPageSize;
  EXPECT_GT(refresh->BytesWritten(), 0u);
  // Under a twentieth of the file, rounded down: with 520 pages the bound is 26 pages' worth of
  // bytes.
  EXPECT_LT(refresh->BytesWritten(), pages / 20 * testing::kPageSize) << pages << " pages";
}

TEST_F(CopyRefreshTest, FollowsACatalogueThatShrank) {
  catalogue.Exec("INSERT INTO [table](nameitem, file) VALUES('big', zeroblob(4 << 20))");
  const fs::path larger = catalogue.Dir() / "larger.mdb";
  CopyDatabase(Database::OpenExisting(catalogue.Path()), larger, {}, never);
  catalogue.Exec("DELETE FROM [table] WHERE nameitem = 'big'");
  // DELETE alone leaves the freed pages inside the file; VACUUM is what makes it shorter.
  catalogue.Exec("VACUUM");
  const fs::path smaller = catalogue.Dir() / "smaller.mdb";
  CopyDatabase(Database::OpenExisting(catalogue.Path()), smaller, {}, never);
  ASSERT_LT(fs::file_size(smaller), fs::file_size(larger));

  const Database source = Database::OpenExisting(catalogue.Path());
  const std::unique_ptr<CopyRefresh> refresh =
      CopyRefresh::Begin(source, larger, fs::file_size(larger));
  ASSERT_TRUE(refresh);
  ASSERT_EQ(refresh->CopyFrom(source, {}, never), CopyRefresh::Copied::Done);
  refresh->Commit(taken);
  // Compared apart from the pages, since the refresh has to cut the file and not just rewrite its
  // start.
  EXPECT_EQ(fs::file_size(larger), fs::file_size(smaller));
  EXPECT_EQ(DifferingPages(larger, smaller), std::vector<std::uint64_t>{});
}

TEST_F(CopyRefreshTest, StopsWithTheCopyAsItWasWhenCancelledOrTheLogWouldGrowTooLarge) {
  const Database source = Database::OpenExisting(catalogue.Path());
  const std::atomic<bool> cancelled = true;
  {
    // The block ends the refresh, and its destructor is what removes the log checked for below.
    const std::unique_ptr<CopyRefresh> stopped = CopyRefresh::Begin(source, copy, kLimit);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->CopyFrom(source, {}, cancelled), CopyRefresh::Copied::Cancelled);
    // A refresh at work keeps its log from being settled under it, or taken by another.
    FinishRefresh(copy);
    EXPECT_TRUE(fs::exists(RefreshLog(copy)));
    EXPECT_FALSE(CopyRefresh::Begin(source, copy, kLimit));
  }
  EXPECT_FALSE(fs::exists(RefreshLog(copy)));
  EXPECT_EQ(BytesOf(copy), old);

  // `whole` equals the catalogue here, so a limit of 0 lets the refresh begin. The update of all
  // rows then makes pages differ, and the first of them is already too much.
  const std::unique_ptr<CopyRefresh> large = CopyRefresh::Begin(source, whole, 0);
  ASSERT_TRUE(large);
  const std::string before = BytesOf(whole);
  catalogue.Exec("UPDATE [table] SET item = 'again'");
  EXPECT_EQ(large->CopyFrom(source, {}, never), CopyRefresh::Copied::TooLarge);
  EXPECT_EQ(BytesOf(whole), before);
}

TEST_F(CopyRefreshTest, ADeathLeavesTheOldCopyOrTheNewOne) {
  // `before` runs in the child once the pages are copied, `after` in the parent on the log left
  // behind, and `renewed` tells whether FinishRefresh is to play that log or drop it.
  struct Case {
    const char* name;
    std::function<void(CopyRefresh&)> before;
    // What becomes of the log once the process is dead.
    std::function<void(const fs::path&)> after;
    bool renewed;
  };
  // A member can't be named in a by-value capture, hence the local.
  const fs::file_time_type time = taken;
  const auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"while copying", [](CopyRefresh&) {}, nothing, false},
      {"once sealed", [time](CopyRefresh& refresh) { refresh.Seal(time); }, nothing, true},
      {"sealing, the trailer torn", [time](CopyRefresh& refresh) { refresh.Seal(time); },
       [](const fs::path& log) { fs::resize_file(log, fs::file_size(log) - 1); }, false},
      {"sealed, a page in the log damaged", [time](CopyRefresh& refresh) { refresh.Seal(time); },
       [](const fs::path& log) {
         std::fstream bytes(log, std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites one byte and keeps the log's length, so a check of the size alone would not
         // notice.
         bytes.seekp(100);
         bytes.put('\x5A');
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the old bytes back for each case, since a case that plays its log leaves the copy
    // renewed.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << old;
    const fs::file_time_type before = fs::last_write_time(copy);
    DieAfter(c.before);
    EXPECT_EQ(BytesOf(copy), old);
    c.after(RefreshLog(copy));
    // Kept for the replay below, because FinishRefresh removes the log.
    const std::string log = BytesOf(RefreshLog(copy));
    FinishRefresh(copy);
    EXPECT_FALSE(fs::exists(RefreshLog(copy)));
    if (!c.renewed) {
      EXPECT_EQ(BytesOf(copy), old);
      EXPECT_EQ(fs::last_write_time(copy), before);
      continue;
    }
    EXPECT_EQ(DifferingPages(copy, whole), std::vector<std::uint64_t>{});
    // The process that knew this time is dead and FinishRefresh gets just the path, so the time
    // has to come from the log.
    EXPECT_EQ(fs::last_write_time(copy), taken);
    // A death after the log was played, before it was removed: played again, to the same end.
    const std::string renewed = BytesOf(copy);
    std::ofstream(RefreshLog(copy), std::ios::binary) << log;
    FinishRefresh(copy);
    EXPECT_EQ(BytesOf(copy), renewed);
    EXPECT_FALSE(fs::exists(RefreshLog(copy)));
  }
}

}  // namespace
}  // namespace velmora::db

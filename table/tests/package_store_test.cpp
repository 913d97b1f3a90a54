#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStringList>
#include <filesystem>
#include <random>
#include <string>

#include "package/Entries.h"
#include "package/FileIo.h"
#include "package/FilePackage.h"
#include "platform/engine/Connection.h"
#include "platform/engine/DataSource.h"
#include "platform/engine/Query.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/ArticleTable.h"
#include "table/CurrentArticle.h"
#include "table/PackageAppend.h"
#include "table/PackageStore.h"
#include "table/PendingPackage.h"
#include "table/PendingParts.h"
#include "table/tests/PackageBytes.h"

namespace velmora::table {
namespace {

// The catalogue's limit for one value, lowered so that small packages need parts.
constexpr int kValueLimit = 4096;

// Counts the bytes stored and cancels after `cancelAfter` of them.
class CountingProgress : public work::Progress {
 public:
  explicit CountingProgress(std::uint64_t cancelAfter = UINT64_MAX) : cancelAfter_(cancelAfter) {}
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
  void AddBytes(std::uint64_t bytes) override { done += bytes; }
  bool Cancelled() override { return done >= cancelAfter_; }
  std::uint64_t done = 0;

 private:
  std::uint64_t cancelAfter_;
};

// Ends the process, as a crash would, once more than `after` bytes have moved.
class KillingProgress : public CountingProgress {
 public:
  explicit KillingProgress(std::uint64_t after) : after_(after) {}
  void AddBytes(std::uint64_t bytes) override {
    CountingProgress::AddBytes(bytes);
    if (done > after_) ::raise(SIGKILL);
  }

 private:
  std::uint64_t after_;
};

// Counts the bytes read through it; what the store knows of the entries passes through.
class CountingSource final : public package::ByteSource {
 public:
  explicit CountingSource(package::ByteSource& inner) : inner_(inner) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    const std::int64_t got = inner_.ReadAt(offset, into, n);
    if (got > 0) read += static_cast<std::uint64_t>(got);
    return got;
  }
  std::optional<package::KnownEntry> KnownEntryBefore(std::size_t index) override {
    return inner_.KnownEntryBefore(index);
  }
  std::uint64_t read = 0;

 private:
  package::ByteSource& inner_;
};

// One live article, current in the live list, as the article window edits it.
class PackageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file.Exec(
        "INSERT INTO [table](id, nameitem, item, spisfiles, file) "
        "VALUES(7, 'Заметки', 'Текст', 'old.txt' || char(13,10), x'0102')");
    connection.LimitValueLength(kValueLimit);
    query.SetSQL(LiveListStatement());
    query.Open();
  }

  // Replaces the article's package and names and posts them.
  void Attach(const std::string& bytes, work::Progress* progress = nullptr) {
    auto pending = article.NewPendingPackage();
    ASSERT_TRUE(package::WriteAll(pending->Fd(), bytes));
    article.ReplacePackage(std::move(pending));
    article.ReplaceNames({QStringLiteral("new.bin")});
    article.Post(progress);
  }

  // A package too large for the value, written into pending parts as the attach dialog does.
  std::shared_ptr<PendingPackage> Settled(const std::string& bytes,
                                          work::Progress* progress = nullptr) {
    auto pending = article.NewPendingPackage();
    EXPECT_TRUE(package::WriteAll(pending->Fd(), bytes));
    pending->Settle(progress);
    return pending;
  }

  qint64 PendingPartCount() const {
    return file.Scalar("SELECT count(*) FROM package_parts WHERE article<0").toLongLong();
  }

  std::string Stored() { return ReadWhole(*OpenStoredPackage(connection, 7)); }
  qint64 Parts() const {
    const QVariant parts =
        file.Scalar("SELECT count(*) FROM sqlite_schema WHERE name='package_parts'").toLongLong()
            ? file.Scalar("SELECT count(*) FROM package_parts")
            : QVariant(0);
    return parts.toLongLong();
  }

  testing::CatalogueFile file;
  db::Connection connection{file.Path()};
  db::Query query{connection};
  db::DataSource source{query};
  CurrentArticle article{connection, source};
};

TEST_F(PackageStoreTest, PackagesOfEverySizeReadBackWholeFromTheValueOrFromParts) {
  struct Case {
    std::size_t size;
    qint64 parts;
  };
  // The limit bounds the whole row, so a package of exactly the limit needs parts too.
  for (const Case& c : {Case{0, 0}, Case{100, 0}, Case{kValueLimit / 2, 0}, Case{kValueLimit, 2},
                        Case{kValueLimit * 3 + 17, 4}, Case{50, 0}}) {
    SCOPED_TRACE(c.size);
    const std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
    CountingProgress progress;
    Attach(bytes, &progress);
    EXPECT_EQ(Stored(), bytes);
    EXPECT_EQ(progress.done, c.size);
    EXPECT_EQ(Parts(), c.parts);
    // A package in parts leaves the value empty, so that nothing reads half of it there.
    EXPECT_EQ(file.Scalar("SELECT file IS NULL FROM [table] WHERE id=7").toLongLong(),
              c.parts > 0 ? 1 : 0);
    EXPECT_EQ(ReadWhole(*article.OpenPackage()), bytes);
  }
}

TEST_F(PackageStoreTest, TheRecycleBinKeepsThePartsAndDeletingForGoodRemovesThem) {
  const std::string bytes = RandomBytes(kValueLimit * 2 + 5, 1);
  Attach(bytes);
  ASSERT_EQ(Parts(), 3);
  file.Exec("UPDATE [table] SET dele=false WHERE id=7");
  file.Exec("UPDATE [table] SET dele=true WHERE id=7");
  EXPECT_EQ(Stored(), bytes);
  file.Exec("DELETE FROM [table] WHERE id=7");
  EXPECT_EQ(Parts(), 0);
}

TEST_F(PackageStoreTest, CancelWhileStoringLeavesTheArticleAsItWasAndStillBeingEdited) {
  Attach(RandomBytes(kValueLimit * 2, 2));
  const std::string before = Stored();
  for (const std::size_t size : {std::size_t{kValueLimit} * 3, std::size_t{kValueLimit - 10}}) {
    SCOPED_TRACE(size);
    auto pending = article.NewPendingPackage();
    ASSERT_TRUE(package::WriteAll(pending->Fd(), RandomBytes(size, 3)));
    article.ReplacePackage(std::move(pending));
    article.ReplaceNames({QStringLiteral("cancelled.bin")});
    CountingProgress cancelling(1);
    EXPECT_THROW(article.Post(&cancelling), work::WorkCancelled);
    EXPECT_TRUE(article.Editing());
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(file.Scalar("SELECT spisfiles FROM [table] WHERE id=7").toString(),
              QStringLiteral("new.bin\r\n"));
    EXPECT_EQ(Parts(), 3);
    query.Cancel();
  }
}

// A store cut short by the end of the process leaves the old package and names, and nothing else
// beside the catalogue once it is opened again.
TEST_F(PackageStoreTest, AStoreKilledHalfWayLeavesTheArticleAsItWasAndNothingBehind) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KillingProgress killing(kValueLimit);
    Attach(RandomBytes(kValueLimit * 5, 4), &killing);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  db::Connection reopened(file.Path());
  EXPECT_EQ(ReadWhole(*OpenStoredPackage(reopened, 7)), std::string("\x01\x02"));
  EXPECT_EQ(file.Scalar("SELECT spisfiles FROM [table] WHERE id=7").toString(),
            QStringLiteral("old.txt\r\n"));
  EXPECT_EQ(Parts(), 0);
  QStringList left;
  for (const auto& entry : std::filesystem::directory_iterator(file.Dir())) {
    const QString name = QString::fromStdString(entry.path().filename().string());
    if (name != "items.mdb" && !name.startsWith("items.mdb-")) left << name;
  }
  EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

TEST_F(PackageStoreTest, APackageBeyondTheValueWaitsInPendingPartsThatThePostTakesWhole) {
  const std::string old = RandomBytes(kValueLimit * 2, 5);
  Attach(old);
  ASSERT_EQ(Parts(), 3);
  const std::string bytes = RandomBytes(kValueLimit * 4 + 3, 6);
  CountingProgress progress;
  auto pending = Settled(bytes, &progress);
  ASSERT_NE(pending->Parts(), nullptr);
  EXPECT_EQ(progress.done, bytes.size());
  EXPECT_EQ(pending->Size(), bytes.size());
  // Nothing of the article changed yet; the dialog and the save read the waiting package.
  EXPECT_EQ(Stored(), old);
  article.ReplacePackage(pending);
  article.ReplaceNames({QStringLiteral("new.bin")});
  EXPECT_EQ(ReadWhole(*article.OpenPackage()), bytes);
  EXPECT_EQ(ReadWhole(*article.PackageOpener()()), bytes);
  article.Post();
  pending.reset();
  EXPECT_EQ(Stored(), bytes);
  EXPECT_EQ(ReadWhole(*article.PackageOpener()()), bytes);
  EXPECT_EQ(file.Scalar("SELECT file IS NULL FROM [table] WHERE id=7").toLongLong(), 1);
  // The replaced parts go; the taken ones stay.
  SweepPendingParts(file.Path());
  EXPECT_EQ(Parts(), 5);
  EXPECT_EQ(Stored(), bytes);

  // A later package that fits the value leaves the marked parts to the sweep.
  Attach("small");
  SweepPendingParts(file.Path());
  EXPECT_EQ(Stored(), "small");
  EXPECT_EQ(Parts(), 0);

  Settled(bytes);
  SweepPendingParts(file.Path());
  auto taken = Settled(bytes);
  article.ReplacePackage(taken);
  article.Post();
  file.Exec("DELETE FROM [table] WHERE id=7");
  EXPECT_EQ(Parts(), 0);
  EXPECT_EQ(file.Scalar("SELECT count(*) FROM package_marks").toLongLong(), 0);
}

// Entries added to a package in parts wait apart and follow its last part at the post, with
// FileCount written into the part that holds it and the other parts as they were; two adds before
// one post make one package, and a post whose package changed meanwhile stores nothing.
TEST_F(PackageStoreTest, AddedEntriesFollowThePartsOfAPackageThatStayAsTheyWere) {
  const std::string old = WithCount(RandomBytes(kValueLimit * 2, 5), 3);
  Attach(old);
  const auto partsOf = [&] {
    std::vector<std::string> parts;
    const db::CursorPtr read =
        connection.Prepare("SELECT bytes FROM package_parts WHERE article=? ORDER BY part");
    read->BindInt(1, PartsKey(connection, 7));
    while (read->Step()) parts.push_back(read->Value(0).toByteArray().toStdString());
    return parts;
  };
  const std::vector<std::string> before = partsOf();
  ASSERT_EQ(before.size(), 3u);
  std::string whole = old;
  std::int32_t count = 3;
  std::shared_ptr<PendingPackage> pending;
  for (const std::size_t size : {std::size_t{kValueLimit} + 10, std::size_t{20}}) {
    const std::optional<PackageBase> base = article.AppendBase();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->count, 3);
    const std::string added = RandomBytes(size, static_cast<unsigned>(size));
    pending = article.NewPendingPackage();
    ASSERT_TRUE(package::WriteAll(pending->Fd(), whole.substr(old.size()) + added));
    pending->AppendTo(*base, ++count);
    pending->Settle(nullptr);
    EXPECT_NE(pending->Parts(), nullptr);
    article.ReplacePackage(pending);
    whole = WithCount(whole, count) + added;
    EXPECT_EQ(ReadWhole(*article.OpenPackage(), 7), whole);
  }
  EXPECT_EQ(Stored(), old);
  article.ReplaceNames({QStringLiteral("new.bin")});
  article.Post();
  pending.reset();
  EXPECT_EQ(Stored(), whole);
  const std::vector<std::string> after = partsOf();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0], WithCount(before[0], 5));
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  SweepPendingParts(file.Path());
  EXPECT_EQ(Stored(), whole);
  EXPECT_EQ(PendingPartCount(), 0);

  const std::optional<PackageBase> base = article.AppendBase();
  ASSERT_TRUE(base);
  pending = article.NewPendingPackage();
  ASSERT_TRUE(package::WriteAll(pending->Fd(), "late"));
  pending->AppendTo(*base, 6);
  pending->Settle(nullptr);
  article.ReplacePackage(pending);
  // Another copy of the program stores a package of its own meanwhile.
  file.Exec("DELETE FROM package_parts WHERE article=7");
  file.Exec("UPDATE [table] SET file=x'0102' WHERE id=7");
  article.ReplaceNames({QStringLiteral("late.bin")});
  EXPECT_THROW(article.Post(), db::EngineError);
  EXPECT_EQ(Stored(), "\x01\x02");
  EXPECT_TRUE(article.Editing());
  article.Drop();
  pending.reset();
  SweepPendingParts(file.Path());
  EXPECT_EQ(PendingPartCount(), 0);
}

// Added entries are found from where their parts say they begin, as a walk finds them, whether
// they waited in parts of their own or in the pending file.
TEST_F(PackageStoreTest, AddedEntriesAreFoundFromWhereTheirPartsSayTheyBegin) {
  Attach(PackageOfEntries(6, {1500, -1, 3000}));
  std::int32_t count = 6;
  QStringList names;
  for (const std::vector<std::int32_t>& sizes : {std::vector<std::int32_t>{5000, 10, 2500}, {7}}) {
    const std::optional<PackageBase> base = article.AppendBase();
    ASSERT_TRUE(base);
    const auto more = static_cast<int>(sizes.size());
    const std::string added = PackageOfEntries(more, sizes).substr(package::kPackageHeaderSize);
    auto pending = article.NewPendingPackage();
    ASSERT_TRUE(package::WriteAll(pending->Fd(), added));
    count += more;
    pending->AppendTo(*base, count);
    pending->Settle(nullptr);
    article.ReplacePackage(pending);
    while (names.size() < count) names << QStringLiteral("f%1").arg(names.size());
    article.ReplaceNames(names);
    article.Post();
    const db::CursorPtr first =
        connection.Prepare("SELECT entry, place FROM package_starts WHERE article=? AND part=?");
    first->BindInt(1, base->key);
    first->BindInt(2, base->lastPart + 1);
    ASSERT_TRUE(first->Step());
    EXPECT_EQ(first->Int(0), base->count);
    EXPECT_EQ(first->Int(1), 0);
  }
  ExpectEntriesAsWalked(*OpenStoredPackage(connection, 7));
  EXPECT_EQ(package::ReadEntryHeaders(*OpenStoredPackage(connection, 7)).entries.size(), 10u);
  SweepPendingParts(file.Path());
  EXPECT_EQ(file.Scalar("SELECT count(*) FROM package_starts WHERE article<0").toLongLong(), 0);
}

TEST_F(PackageStoreTest, PendingPartsNotTakenByAPostAreSweptOnlyOnceNothingHoldsThem) {
  const std::string bytes = RandomBytes(kValueLimit * 3, 7);
  CountingProgress cancelling(kValueLimit * 2);
  EXPECT_THROW(Settled(bytes, &cancelling), work::WorkCancelled);
  SweepPendingParts(file.Path());
  EXPECT_EQ(PendingPartCount(), 0);

  auto held = Settled(bytes);
  SweepPendingParts(file.Path());
  EXPECT_EQ(PendingPartCount(), 4);
  // The article window closed without a post.
  article.ReplacePackage(held);
  query.Cancel();
  held.reset();
  SweepPendingParts(file.Path());
  EXPECT_EQ(PendingPartCount(), 0);
  EXPECT_EQ(Stored(), std::string("\x01\x02"));
}

// Parts being written when the process ends leave the article as it was and go at the next sweep.
TEST_F(PackageStoreTest, PendingPartsOfAKilledWriterAreSweptAndTheArticleIsAsItWas) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Past the first transaction of parts, inside the second.
    KillingProgress killing(kValueLimit * 17);
    Settled(RandomBytes(kValueLimit * 20, 8), &killing);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_GT(PendingPartCount(), 0);

  SweepPendingParts(file.Path());
  EXPECT_EQ(PendingPartCount(), 0);
  EXPECT_EQ(ReadWhole(*OpenStoredPackage(connection, 7)), std::string("\x01\x02"));
  EXPECT_EQ(file.Scalar("SELECT spisfiles FROM [table] WHERE id=7").toString(),
            QStringLiteral("old.txt\r\n"));
}

TEST_F(PackageStoreTest, EntriesFoundFromWhereThePartsSayTheyBeginAreTheOnesAWalkFinds) {
  const std::uint64_t part = static_cast<std::uint64_t>(PackagePartSize(connection));
  struct Case {
    const char* name;
    int count;
    std::vector<std::int32_t> sizes;
  };
  const Case cases[] = {
      {"many entries a part, some without data", 1000, {10, 0, -1, 50, 3}},
      {"entries spanning several parts", 12, {9000, 5, -1, 0, 13000}},
      {"one entry over all the parts", 1, {20000}},
  };
  for (const bool pendingParts : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (pendingParts ? ", written before the post" : ""));
      const std::string bytes = PackageOfEntries(c.count, c.sizes);
      if (pendingParts) {
        article.ReplacePackage(Settled(bytes));
        article.Post();
      } else {
        Attach(bytes);
      }
      SweepPendingParts(file.Path());
      ASSERT_EQ(Stored(), bytes);
      ASSERT_GT(file.Scalar("SELECT count(*) FROM package_starts").toLongLong(), 0);
      const auto stored = OpenStoredPackage(connection, 7);
      ExpectEntriesAsWalked(*stored);
      CountingSource counted(*stored);
      const auto last = package::FindEntry(counted, static_cast<std::size_t>(c.count - 1));
      ASSERT_TRUE(last);
      EXPECT_LT(counted.read, 2 * part + 2 * 1024);

      // Rows that no longer describe the package are passed by; parts without rows are walked.
      for (const char* change :
           {"DELETE FROM package_starts WHERE part>=2", "UPDATE package_starts SET entry=entry+1",
            "UPDATE package_starts SET place=place+1", "DELETE FROM package_starts"}) {
        SCOPED_TRACE(change);
        file.Exec(change);
        ExpectEntriesAsWalked(*OpenStoredPackage(connection, 7));
      }
    }
  }
}

TEST_F(PackageStoreTest, WhereEntriesBeginGoesWithTheParts) {
  const std::string bytes = PackageOfEntries(400, {20, -1, 7});
  const auto starts = [this] {
    return file.Scalar("SELECT count(*) FROM package_starts").toLongLong();
  };
  // A catalogue of a Velmora that kept no such rows reads as before and gets them with its next
  // package in parts.
  Attach(bytes);
  file.Exec("DROP TABLE package_starts");
  ExpectEntriesAsWalked(*OpenStoredPackage(connection, 7));
  Attach(bytes);
  EXPECT_GT(starts(), 0);
  ExpectEntriesAsWalked(*OpenStoredPackage(connection, 7));

  Attach("small");
  EXPECT_EQ(starts(), 0);
  article.ReplacePackage(Settled(bytes));
  article.Post();
  SweepPendingParts(file.Path());
  const qint64 taken = starts();
  EXPECT_GT(taken, 0);
  // Rows of pending parts not taken go with them.
  Settled(bytes);
  SweepPendingParts(file.Path());
  EXPECT_EQ(starts(), taken);
  file.Exec("DELETE FROM [table] WHERE id=7");
  EXPECT_EQ(starts(), 0);
}

}  // namespace
}  // namespace velmora::table

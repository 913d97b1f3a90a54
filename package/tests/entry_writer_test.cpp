/*
 * Checks on a real file system what EntryWriter creates, replaces and refuses when it is given the
 * stored names of a package. The tests build a folder in a TempDir, feed entries from memory
 * through EntryStep or from an open file through CopyEntryStep, and then compare the outcome, the
 * report line and the resulting tree. Comparing the whole tree with TreeOf also catches files that
 * should not be there. The last test joins collecting, building, reading and writing into one
 * round trip.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "package/EntryWriter.h"
#include "package/FilePackage.h"
#include "package/PackageReader.h"
#include "package/Sources.h"
#include "package/tests/TestTree.h"

namespace velmora::package {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Every path below root, relative to it, with "/" after directories.
std::set<std::string> TreeOf(const fs::path& root) {
  std::set<std::string> paths;
  // The iterator does not descend into linked directories by default, so what lies behind a link
  // is not listed as part of the tree.
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = item.path().lexically_relative(root).string();
    // is_directory follows links, so the is_symlink check is what keeps a link to a directory from
    // being listed with a "/".
    paths.insert(item.is_directory() && !item.is_symlink() ? relative + "/" : relative);
  }
  return paths;
}

// Hands over an entry that has data and ignores the outcome. EntryStep takes a pointer because
// null stands for an entry without data, which is different from this call.
void Step(EntryWriter& writer, const std::string& name, std::string_view data) {
  writer.EntryStep(name, &data);
}

TEST(EntryWriter, BuildsDirectoriesFromStoredNames) {
  const TempDir dir;
  const std::string folder = dir / "Статья_T/";
  fs::create_directory(folder);
  EntryWriter writer(folder);
  ASSERT_TRUE(writer.FolderOpen());
  Step(writer, "proj\\sub\\inner\\notes.txt", "n");
  Step(writer, "proj\\top.txt", "t");
  // The empty component before the leading separator is dropped, so the file lands in the folder
  // itself and not at the file system's root. The doubled separator in the "a" entry below is
  // treated likewise and gives "a/b.txt".
  Step(writer, "\\root-tree.txt", "r");
  Step(writer, "отчёт.txt", "о");
  Step(writer, "a\\\\b.txt", "b");
  // Without data the directories on the way are still made, but not the file.
  writer.EntryStep("only\\dirs\\empty.txt", nullptr);
  Step(writer, "ends\\with\\", "lost");  // names a directory: no file, and "with" is not made
  EXPECT_EQ(TreeOf(folder),
            (std::set<std::string>{"proj/", "proj/sub/", "proj/sub/inner/",
                                   "proj/sub/inner/notes.txt", "proj/top.txt", "root-tree.txt",
                                   "отчёт.txt", "a/", "a/b.txt", "only/", "only/dirs/", "ends/"}));
  EXPECT_EQ(ReadFile(folder + "proj/sub/inner/notes.txt"), "n");
  EXPECT_EQ(ReadFile(folder + "отчёт.txt"), "о");
}

TEST(EntryWriter, ReplacesFilesWithDataAndKeepsTheOthers) {
  const TempDir dir;
  WriteFile(dir / "keep.txt", "kept");
  // Longer than its replacement, so any old text left after "short" would show up in the
  // comparison.
  WriteFile(dir / "long.txt", "a much longer old text");
  WriteFile(dir / "sub/old.txt", "old");
  EntryWriter writer(dir.Dir());
  Step(writer, "long.txt", "short");
  // Two entries with the same name: the later one wins.
  Step(writer, "dup.txt", "first");
  Step(writer, "dup.txt", "second");
  // An entry without data neither empties a file that exists nor creates one that does not.
  writer.EntryStep("keep.txt", nullptr);
  writer.EntryStep("new-without-data.txt", nullptr);
  Step(writer, "", "nothing");
  Step(writer, "sub/old.txt", "new");
  EXPECT_EQ(ReadFile(dir / "long.txt"), "short");
  EXPECT_EQ(ReadFile(dir / "dup.txt"), "second");
  EXPECT_EQ(ReadFile(dir / "keep.txt"), "kept");
  EXPECT_EQ(ReadFile(dir / "sub/old.txt"), "new");
  // Neither "new-without-data.txt" nor anything for the empty name may appear here.
  EXPECT_EQ(TreeOf(dir.Path()),
            (std::set<std::string>{"keep.txt", "long.txt", "dup.txt", "sub/", "sub/old.txt"}));
}

TEST(EntryWriter, WritesNothingOutsideTheFolder) {
  const TempDir dir;
  const std::string folder = dir / "folder/";
  const std::string outside = dir / "outside/";
  fs::create_directories(folder);
  WriteFile(outside + "target.txt", "outside");
  WriteFile(outside + "linked.txt", "outside");
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "target.txt").c_str(), (folder + "filelink").c_str()), 0);
  // The folder's hard.txt and the outside linked.txt are now one inode. Writing into the existing
  // file would change both, so the writer has to put a new file in its place.
  ASSERT_EQ(::link((outside + "linked.txt").c_str(), (folder + "hard.txt").c_str()), 0);

  EntryWriter writer(folder);
  // Covers ".." with either separator, at the start, in the middle and at the end of a name, and
  // links standing in for a directory or for the file.
  for (const std::string name :
       {"..\\escape.txt", "a\\..\\..\\escape.txt", "a/../../escape.txt", "..", "sub\\..",
        "dirlink\\target.txt", "dirlink\\new.txt", "dirlink\\deeper\\new.txt", "filelink"}) {
    Step(writer, name, "written");
  }
  // The same writer must still work after all the refused names.
  Step(writer, "good.txt", "good");
  Step(writer, "hard.txt", "replaced");

  // There is no "a/" or "sub/" here: a name containing ".." is refused before the components ahead
  // of it are made.
  EXPECT_EQ(TreeOf(dir.Path()),
            (std::set<std::string>{"folder/", "folder/dirlink", "folder/filelink",
                                   "folder/good.txt", "folder/hard.txt", "outside/",
                                   "outside/target.txt", "outside/linked.txt"}));
  EXPECT_EQ(ReadFile(outside + "target.txt"), "outside");
  EXPECT_EQ(ReadFile(outside + "linked.txt"), "outside");
  EXPECT_EQ(ReadFile(folder + "hard.txt"), "replaced");
  EXPECT_EQ(ReadFile(folder + "good.txt"), "good");
}

// A zero byte ends the name at the system call, so no check may look past it: "..\0x" would
// pass as a name of its own and open the parent.
TEST(EntryWriter, NamesWithAZeroByteWriteNothing) {
  const TempDir dir;
  // The folder lies one level down, so a file that escaped into its parent "deep/" would still be
  // inside the tree compared at the end.
  const std::string folder = dir / "deep/folder/";
  fs::create_directories(folder);
  const std::string_view data = "evil";
  const std::string outside = std::string("..") + '\0' + "x";
  // The explicit lengths keep the bytes behind the zero, where a plain literal would be cut off:
  // "evil.txt", the zero and "tail" are 8 + 1 + 4 = 13 bytes.
  for (const std::string& name :
       {outside + "\\evil.txt", outside + "/evil.txt", "sub\\" + outside + "\\..\\evil.txt",
        std::string("evil.txt\0tail", 13), std::string("\0", 1), std::string("dir\0\\f.txt", 10)}) {
    EntryWriter writer(folder);
    // Each way into the writer has to refuse the name by itself, with data and without, since
    // callers may use the steps separately.
    for (const EntryOutcome& outcome :
         {writer.EntryStep(name, &data), writer.EntryStep(name, nullptr),
          writer.MakeEntryDirectories(name), writer.WriteEntryFile(name, data)}) {
      EXPECT_EQ(outcome.result, EntryResult::Skipped);
      EXPECT_EQ(outcome.reason, SkipReason::ZeroByte);
    }
    // The report line carries the whole name, including the zero byte and what follows it.
    EXPECT_EQ(EntryReportLine(name, writer.EntryStep(name, &data)),
              "Файл [" + name + "] пропущен: в имени есть нулевой байт");
  }
  EXPECT_EQ(TreeOf(dir.Path()), (std::set<std::string>{"deep/", "deep/folder/"}));
}

// The outcome of every kind of entry, through memory and through a package file, and the report
// line for each entry that is not done.
TEST(EntryWriter, SaysWhatBecameOfEachEntry) {
  const TempDir dir;
  const std::string folder = dir / "folder/";
  fs::create_directories(folder + "adir");
  fs::create_directories(dir / "outside");
  WriteFile(folder + "plain", "plain");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (folder + "dirlink").c_str()), 0);
  // The target "outside/f" does not exist, so a write that followed the link would create it and
  // the check for an empty "outside" would fail.
  ASSERT_EQ(::symlink((dir / "outside/f").c_str(), (folder + "filelink").c_str()), 0);
  // Nothing reads from this pipe: a plain blocking open for writing would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((folder + "pipe").c_str(), 0600), 0);
  // Longer than the 255 bytes that usual Linux file systems allow for one component.
  const std::string longName(300, 'n');

  const std::string data = "data";
  WriteFile(dir / "data", data);
  const UniqueFd dataFd(::open((dir / "data").c_str(), O_RDONLY));
  ASSERT_TRUE(dataFd.Valid());
  FdSource dataSource(dataFd.Get(), data.size());
  // The source, the offset in it and the length: all 4 bytes of the data file. It refers to
  // dataSource, which in turn uses dataFd, so both must stay alive through the loop.
  const FileSpan span{&dataSource, 0, data.size()};

  struct Case {
    std::string name;
    bool hasData;
    EntryResult result;
    SkipReason reason;
    std::string line;  // empty when the entry is done
  };
  // An entry without data is checked too: "a/../.." and "plain\x.txt" are skipped although no file
  // would be written. The empty name is fine without data, as there is nothing to make, but with
  // data it names no file.
  const std::vector<Case> cases = {
      {"good.txt", true, EntryResult::Written, SkipReason::None, ""},
      {"sub\\none.txt", false, EntryResult::NoData, SkipReason::None, ""},
      {"", false, EntryResult::NoData, SkipReason::None, ""},
      {"..\\x.txt", true, EntryResult::Skipped, SkipReason::ParentComponent,
       "Файл [..\\x.txt] пропущен: в имени есть «..»"},
      {"a/../..", false, EntryResult::Skipped, SkipReason::ParentComponent,
       "Файл [a/../..] пропущен: в имени есть «..»"},
      {"dirlink\\x.txt", true, EntryResult::Skipped, SkipReason::NotADirectory,
       "Файл [dirlink\\x.txt] пропущен: на месте каталога ссылка или файл"},
      {"plain\\x.txt", false, EntryResult::Skipped, SkipReason::NotADirectory,
       "Файл [plain\\x.txt] пропущен: на месте каталога ссылка или файл"},
      {"filelink", true, EntryResult::Skipped, SkipReason::NotAFile,
       "Файл [filelink] пропущен: на месте файла ссылка, каталог или особый файл"},
      {"adir", true, EntryResult::Skipped, SkipReason::NotAFile,
       "Файл [adir] пропущен: на месте файла ссылка, каталог или особый файл"},
      {"pipe", true, EntryResult::Skipped, SkipReason::NotAFile,
       "Файл [pipe] пропущен: на месте файла ссылка, каталог или особый файл"},
      {longName + "\\x.txt", false, EntryResult::Skipped, SkipReason::NameTooLong,
       "Файл [" + longName + "\\x.txt] пропущен: имя слишком длинное"},
      {"sub\\" + longName, true, EntryResult::Skipped, SkipReason::NameTooLong,
       "Файл [sub\\" + longName + "] пропущен: имя слишком длинное"},
      {"", true, EntryResult::Skipped, SkipReason::NoFileName,
       "Файл [] пропущен: имя не называет файл"},
      {"ends\\", true, EntryResult::Skipped, SkipReason::NoFileName,
       "Файл [ends\\] пропущен: имя не называет файл"},
  };
  // Both passes use the same folder, so the second meets the good.txt and "sub" left by the first
  // and must still give the same outcomes.
  for (const bool fromFile : {false, true}) {
    EntryWriter writer(folder);
    for (const Case& c : cases) {
      const std::string_view view = data;
      const EntryOutcome outcome = fromFile
                                       ? writer.CopyEntryStep(c.name, c.hasData ? &span : nullptr)
                                       : writer.EntryStep(c.name, c.hasData ? &view : nullptr);
      EXPECT_EQ(outcome.result, c.result) << c.name;
      EXPECT_EQ(outcome.reason, c.reason) << c.name;
      // A skipped entry concerns that name alone, so the rest of the package goes on.
      EXPECT_FALSE(outcome.StopsWriting()) << c.name;
      // No report line at all is compared as the empty text of the finished cases.
      EXPECT_EQ(EntryReportLine(c.name, outcome).value_or(""), c.line);
    }
  }
  EXPECT_EQ(ReadFile(folder + "good.txt"), data);
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_EQ(ReadFile(folder + "plain"), "plain");
}

TEST(EntryWriter, DataThatCannotBeReadLeavesNoFile) {
  const TempDir dir;
  WriteFile(dir / "short.pkg", "abc");
  const UniqueFd fd(::open((dir / "short.pkg").c_str(), O_RDONLY));
  ASSERT_TRUE(fd.Valid());
  fs::create_directory(dir / "out");
  EntryWriter target(dir / "out");
  // The package has shrunk since the entry was located in it.
  FdSource shrunk(fd.Get(), 11);
  // Offset 1 and length 10 fit the 11 bytes the source claims, but the file holds 3, so only "bc"
  // can be read before the data runs out.
  const FileSpan beyond{&shrunk, 1, 10};
  const EntryOutcome outcome = target.CopyEntryStep("short.bin", &beyond);
  EXPECT_EQ(outcome.result, EntryResult::ReadFailed);
  // A read failure is tied to this entry's bytes, unlike a full target, so later entries are still
  // worth trying.
  EXPECT_FALSE(outcome.StopsWriting());
  EXPECT_EQ(EntryReportLine("short.bin", outcome),
            "Файл [short.bin] не записан, пакет не прочитан: ошибка ввода-вывода");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Over the file-size limit, as on a full disk: the entry's partial file is removed, the failure
// says writing should stop, and the entries before it stay.
TEST(EntryWriter, TargetFailureRemovesThePartialFileAndStops) {
  const TempDir dir;
  const std::string big(64 * 1024, 'b');
  // Written by the parent, since the child under its 16 KiB limit could not create this 64 KiB
  // file.
  WriteFile(dir / "big.pkg", big);
  fs::create_directory(dir / "out");
  // The limit applies to a whole process and its hard value is lowered too, so it is set in a
  // child and the other tests keep theirs. The child reports by exit status, because a failed
  // expectation there would not reach the parent: 1 means the small entry failed, 2 that a large
  // one did not fail as expected.
  const int status = testing::InChildWithFileSizeLimit(16 * 1024, [&] {
    EntryWriter writer(dir / "out");
    const std::string_view small = "small";
    const std::string_view large = big;
    const UniqueFd fd(::open((dir / "big.pkg").c_str(), O_RDONLY));
    FdSource source(fd.Get(), big.size());
    const FileSpan span{&source, 0, big.size()};
    const EntryOutcome written = writer.EntryStep("small.txt", &small);
    const EntryOutcome fromMemory = writer.EntryStep("sub\\big.bin", &large);
    const EntryOutcome fromFile = writer.CopyEntryStep("copied.bin", &span);
    if (written.result != EntryResult::Written) {
      return 1;
    }
    for (const EntryOutcome& failed : {fromMemory, fromFile}) {
      if (failed.result != EntryResult::Failed || failed.error != EFBIG || !failed.StopsWriting()) {
        return 2;
      }
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  // Both partial files are gone, while the directory "sub/" made for one of them stays.
  EXPECT_EQ(TreeOf(dir / "out"), (std::set<std::string>{"small.txt", "sub/"}));
  EXPECT_EQ(ReadFile(dir / "out/small.txt"), "small");
  // The outcomes stayed in the child, so an equal one is built by hand to check its report line.
  EXPECT_EQ(EntryReportLine("big.bin", {EntryResult::Failed, SkipReason::None, EFBIG}),
            "Файл [big.bin] не записан: файл больше допустимого размера");
}

TEST(EntryWriter, FailureWithoutRightsGoesOnWithTheNextEntry) {
  // Permission bits do not hold root back, so the write expected to fail would succeed.
  if (testing::RunningAsRoot()) {
    GTEST_SKIP() << "root writes into every directory";
  }
  const TempDir dir;
  fs::create_directories(dir / "locked");
  // Without the write right the directory can still be opened and entered, so the failure comes
  // from creating the file in it.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  EntryWriter writer(dir.Dir());
  const std::string_view data = "x";
  const EntryOutcome outcome = writer.EntryStep("locked\\a.txt", &data);
  EXPECT_EQ(outcome.result, EntryResult::Failed);
  EXPECT_EQ(outcome.error, EACCES);
  // Missing rights may concern one directory only; the entry for the open folder below is written
  // by the same writer.
  EXPECT_FALSE(outcome.StopsWriting());
  EXPECT_EQ(EntryReportLine("locked\\a.txt", outcome),
            "Файл [locked\\a.txt] не записан: нет прав доступа");
  EXPECT_EQ(writer.EntryStep("free.txt", &data).result, EntryResult::Written);
}

TEST(EntryWriter, FolderThatIsALinkIsNotWrittenThrough) {
  const TempDir dir;
  fs::create_directory(dir / "real");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "Статья_x").c_str()), 0);
  // Both spellings of the link matter: a trailing "/" makes the system resolve the link even where
  // an open is told not to follow one. The missing folder must not open either.
  for (const std::string& folder : {dir / "Статья_x/", dir / "Статья_x", dir / "missing/"}) {
    EntryWriter writer(folder);
    EXPECT_FALSE(writer.FolderOpen());
    // Steps on a writer whose folder did not open must do nothing harmful; anything written
    // through the link would turn up in "real".
    Step(writer, "a.txt", "a");
    Step(writer, "sub\\a.txt", "a");
  }
  EXPECT_TRUE(fs::is_empty(dir / "real"));
}

TEST(EntryWriter, SingleEntryFormsWork) {
  const TempDir dir;
  const std::string_view data = "x";
  EntryStep(dir.Dir(), "a\\b.txt", &data);
  // Makes "c/d" but not e.txt. The next call depends on it, because WriteEntryFile creates no
  // directories, as the "missing" entry shows.
  MakeEntryDirectories(dir.Dir(), "c\\d\\e.txt");
  WriteEntryFile(dir.Dir(), "c\\d\\e.txt", "e");
  WriteEntryFile(dir.Dir(), "missing\\f.txt", "f");
  EXPECT_EQ(ReadFile(dir / "a/b.txt"), "x");
  EXPECT_EQ(ReadFile(dir / "c/d/e.txt"), "e");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PackageRoundTrip, SavedTreeEqualsTheAttachedOne) {
  const TempDir source;
  WriteFile(source / "proj/a.txt", "alpha");
  // The length is given because the data begins with a zero byte, at which a plain literal would
  // end.
  WriteFile(source / "proj/sub/deep/b.bin", std::string("\0\1\2", 3));
  // The empty file and the empty directory "void" do not survive the trip. The file is packed as
  // an entry but arrives without data, and the directory holds no file that could become an entry.
  WriteFile(source / "proj/sub/empty.txt", "");
  WriteFile(source / "loose.txt", "loose");
  fs::create_directories(source / "proj/void");
  NoProgress progress;
  // Sorting puts loose.txt ahead of "proj/", and the tree's files are stored under the prefix
  // "proj\", which is what recreates the directory in the target.
  const auto entries =
      CollectEntries(SortedUniqueSources({source / "proj/", source / "loose.txt"}), progress);
  const std::string package = BuildFilePackage(entries.storedNames, entries.sourcePaths);

  const TempDir target;
  EntryWriter writer(target.Dir());
  std::vector<std::string> report;
  PackageCursor cursor(package);
  // The data views point into package, so it has to outlive the reading.
  ReadFilePackage(cursor, report, [&](const std::string& name, const std::string_view* data) {
    writer.EntryStep(name, data);
  });
  // Four header lines and one line for each of the four packed files, the empty one included.
  EXPECT_EQ(report.size(), 4u + 4u);
  EXPECT_EQ(TreeOf(target.Path()),
            (std::set<std::string>{"loose.txt", "proj/", "proj/a.txt", "proj/sub/",
                                   "proj/sub/deep/", "proj/sub/deep/b.bin"}));
  EXPECT_EQ(ReadFile(target / "proj/sub/deep/b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(ReadFile(target / "proj/a.txt"), "alpha");
}

}  // namespace
}  // namespace velmora::package

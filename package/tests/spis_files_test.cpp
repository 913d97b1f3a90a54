/*
 * Checks the directory scan that fills two parallel lists, names with backslashes and the paths
 * they came from, and the two helpers that take the last part of a path. A shared helper sets the
 * prefix, scans a root and copies out the lists together with the last progress values. The trees
 * are real ones in a temporary directory, since links, missing roots and long names depend on the
 * file system.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "package/SpisFiles.h"
#include "package/tests/TestTree.h"

namespace velmora::package {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Keeps only the last values reported, so the tests see where progress ended and not its steps.
// The -1 at the start tells a scan that reported nothing from one that reported zero.
class RecordingProgress : public Progress {
 public:
  void SetMaximum(int value) override { maximum = value; }
  void SetPosition(int value) override { position = value; }
  int maximum = -1;
  int position = -1;
};

// Entries at the same index of the two lists belong to one file.
struct Scan {
  std::vector<std::string> storedNames;
  std::vector<std::string> sourcePaths;
  RecordingProgress progress;
};

Scan ScanWithPrefix(const std::string& root, const std::string& prefix) {
  Scan scan;
  SpisFiles files(root);
  files.SetNamePrefix(prefix);
  files.ScanTree(scan.progress);
  scan.storedNames = files.GetStoredNames();
  scan.sourcePaths = files.GetSourcePaths();
  return scan;
}

// Works on a copy, so the scanned order is still there for the checks that depend on it.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SpisFilesScanTree, ListsLevelByLevelWithBackslashNames) {
  const TempDir dir;
  const std::string root = dir / "proj/";
  WriteFile(root + "top.txt", "t");
  WriteFile(root + ".hidden", "h");
  WriteFile(root + "sub/notes.txt", "n");
  WriteFile(root + "sub/deeper/deep.txt", "d");
  WriteFile(root + "other/x.txt", "x");
  // Directories without files add no names, yet both count in the progress below.
  std::filesystem::create_directories(root + "empty/nothing");

  const Scan scan = ScanWithPrefix(root, SpisFiles::LastDirOf(root));
  // The sizes are asserted, not just expected, because the loop indexes both lists together.
  ASSERT_EQ(scan.storedNames.size(), 5u);
  ASSERT_EQ(scan.sourcePaths.size(), 5u);
  for (std::size_t i = 0; i < scan.storedNames.size(); ++i) {
    // The root ends in a slash, so the cut leaves a relative path such as sub/notes.txt, which
    // must be stored as proj\sub\notes.txt.
    const std::string relative = scan.sourcePaths[i].substr(root.size());
    EXPECT_EQ(scan.storedNames[i], ToStoredName("proj/" + relative));
  }
  // Files of the root first, then depth 1, then depth 2; order within a directory is the
  // file system's own.
  const auto depthOf = [](const std::string& name) {
    // The count of backslashes stands for the level: proj\top.txt has 1 and
    // proj\sub\deeper\deep.txt has 3.
    return std::count(name.begin(), name.end(), '\\');
  };
  // Names of equal depth compare as equal, so any order among them passes.
  EXPECT_TRUE(
      std::is_sorted(scan.storedNames.begin(), scan.storedNames.end(),
                     [&](const auto& a, const auto& b) { return depthOf(a) < depthOf(b); }));
  EXPECT_EQ(Sorted(scan.storedNames),
            (std::vector<std::string>{"proj\\.hidden", "proj\\other\\x.txt",
                                      "proj\\sub\\deeper\\deep.txt", "proj\\sub\\notes.txt",
                                      "proj\\top.txt"}));
  // root, sub, deeper, other, empty, nothing
  EXPECT_EQ(scan.progress.maximum, 6);
  EXPECT_EQ(scan.progress.position, 6);
}

TEST(SpisFilesScanTree, TreeOfEmptyDirectoriesGivesNothing) {
  const TempDir dir;
  std::filesystem::create_directories(dir / "a/b");
  std::filesystem::create_directories(dir / "c");
  const Scan scan = ScanWithPrefix(dir.Dir(), "x/");
  EXPECT_TRUE(scan.storedNames.empty());
  EXPECT_TRUE(scan.sourcePaths.empty());
  // The root, a, a/b and c: the root itself counts as a directory.
  EXPECT_EQ(scan.progress.maximum, 4);
  EXPECT_EQ(scan.progress.position, 4);
}

TEST(SpisFilesScanTree, MissingRootGivesEmptyListsAndFullProgress) {
  const TempDir dir;
  const Scan scan = ScanWithPrefix(dir / "missing/", "missing/");
  EXPECT_TRUE(scan.storedNames.empty());
  EXPECT_TRUE(scan.sourcePaths.empty());
  // The root is counted before it proves to be missing, so progress still ends full at 1 of 1.
  EXPECT_EQ(scan.progress.maximum, 1);
  EXPECT_EQ(scan.progress.position, 1);
}

TEST(SpisFilesScanTree, RootPrefixGivesNamesStartingWithBackslash) {
  const TempDir dir;
  WriteFile(dir / "a.txt", "a");
  // The last directory of "//" is a lone slash, which turns into the leading backslash.
  EXPECT_EQ(ScanWithPrefix(dir.Dir(), SpisFiles::LastDirOf("//")).storedNames,
            std::vector<std::string>{"\\a.txt"});
}

TEST(SpisFilesScanTree, LinksAreFollowedAndEveryDirectoryScannedOnce) {
  const TempDir dir;
  const std::string root = dir / "proj/";
  WriteFile(root + "a.txt", "a");
  WriteFile(root + "sub/b.txt", "b");
  WriteFile(dir / "outside/o.txt", "o");
  WriteFile(dir / "lonely.txt", "l");
  ASSERT_EQ(::symlink(root.c_str(), (root + "sub/back").c_str()), 0);  // a loop
  // A relative target is resolved from the directory that holds the link, so this one leads from
  // sub back to the root.
  ASSERT_EQ(::symlink("..", (root + "sub/up").c_str()), 0);            // another loop
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (root + "out").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "lonely.txt").c_str(), (root + "file-link").c_str()), 0);
  // The target does not exist, and the link is still listed, as a file would be.
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (root + "dangling").c_str()), 0);

  const Scan scan = ScanWithPrefix(root, "proj/");
  // Files reached through a directory link carry the link's name, out and not outside. The two
  // loops add nothing: a.txt appears once although sub/back leads to it as well.
  EXPECT_EQ(Sorted(scan.storedNames),
            (std::vector<std::string>{"proj\\a.txt", "proj\\dangling", "proj\\file-link",
                                      "proj\\out\\o.txt", "proj\\sub\\b.txt"}));
  EXPECT_EQ(scan.progress.position, scan.progress.maximum);
}

TEST(SpisFilesScanTree, ManyLongNamesAreEachListedOnceWithTheirDirectory) {
  // Names of every length up to the longest a file system allows, several hundred KiB in all,
  // so that the scanner's name storage fills many times over at varying points.
  const TempDir dir;
  const std::string root = dir / "many/";
  std::vector<std::string> expected;
  for (const std::string sub : {"", "a/", "b/c/"}) {
    std::filesystem::create_directories(root + sub);
    for (std::size_t length = 1; length <= 255; ++length) {
      for (const char letter : {'x', 'y', 'z'}) {
        // The digits and the letter together make each name unique within its directory. They also
        // add to the length, so the longest names kept have 252 letters and 3 digits, 255 bytes in
        // all.
        const std::string name = std::to_string(length) + std::string(length, letter);
        if (name.size() <= 255) {
          WriteFile(root + sub + name, "");
          expected.push_back(ToStoredName("many/" + sub + name));
        }
      }
    }
  }

  // The prefix ends in a backslash here and in a slash in other tests; the stored names have the
  // same form either way.
  const Scan scan = ScanWithPrefix(root, "many\\");
  ASSERT_EQ(scan.sourcePaths.size(), scan.storedNames.size());
  for (std::size_t i = 0; i < scan.storedNames.size(); ++i) {
    // Ties each name to the path at its own index. The sorted comparison after the loop finds
    // missing and repeated names, but would not notice two lists out of step.
    EXPECT_EQ(scan.storedNames[i], ToStoredName("many/" + scan.sourcePaths[i].substr(root.size())));
  }
  EXPECT_EQ(Sorted(scan.storedNames), Sorted(expected));
}

TEST(SpisFilesScanTree, ScanningAgainStartsFromEmptyLists) {
  const TempDir dir;
  WriteFile(dir / "a", "a");
  // No prefix is set, so the stored names are relative to the root: plain b.
  SpisFiles files(dir.Dir());
  NoProgress progress;
  files.ScanTree(progress);
  // With a gone from the disk, its name could only come from lists left over from the first scan.
  std::filesystem::remove(dir / "a");
  WriteFile(dir / "b", "b");
  files.ScanTree(progress);
  EXPECT_EQ(files.GetStoredNames(), std::vector<std::string>{"b"});
  EXPECT_EQ(files.GetSourcePaths(), std::vector<std::string>{dir / "b"});
}

TEST(SpisFilesPaths, FileNameOfAndLastDirOf) {
  struct Case {
    std::string path, fileName, lastDir;
  };
  // A path ending in a slash has no file name, and its last directory keeps the slash. Only one
  // slash is taken off, so /mnt/usb// has an empty last part and gives just "/". Without a final
  // slash both helpers give the file name.
  const std::vector<Case> cases = {
      {"/home/u/proj/", "", "proj/"},
      {"/home/u/proj/sub/notes.txt", "notes.txt", "notes.txt"},
      {"report.txt", "report.txt", "report.txt"},
      {"/", "", "/"},
      {"//", "", "/"},
      {"/mnt/usb//", "", "/"},
      {"proj/", "", "proj/"},
      {"", "", ""},
      {"/Документы/отчёт.txt", "отчёт.txt", "отчёт.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpisFiles::FileNameOf(c.path), c.fileName) << c.path;
    EXPECT_EQ(SpisFiles::LastDirOf(c.path), c.lastDir) << c.path;
  }
}

}  // namespace
}  // namespace velmora::package

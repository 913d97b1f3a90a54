/*
 * Checks how a list of source paths becomes the names in a package: sorting and dropping repeats,
 * expanding directories into files, and renaming equal names for display. Renaming is compared
 * with a plain quadratic loop, on fixed lists and then on random ones. The tests that need files
 * make them in a temporary directory.
 */
#include "package/Sources.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "package/FilePackage.h"
#include "package/tests/TestTree.h"

namespace velmora::package {
namespace {

using testing::TempDir;
using testing::WriteFile;

// The attach dialog's pairwise loop, written out as it reads.
std::vector<std::string> PairwiseRenamed(std::vector<std::string> items) {
  const std::size_t n = items.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t m = 0; m < n; ++m) {
      if (m != i && items[m] == items[i]) {
        // The later of the two is renamed in place, and later comparisons see its new name. In {a,
        // a, File_1_a} item 1 becomes File_1_a, which then equals item 2, so that one becomes
        // File_2_File_1_a.
        const std::size_t k = std::max(m, i);
        items[k] = "File_" + std::to_string(k) + "_" + items[k];
      }
    }
  }
  return items;
}

TEST(RenameDuplicates, RenamesLaterEqualNamesByTheirPosition) {
  // The number is the zero-based position in the whole list, not a count of repeats: the third
  // a.txt stands at 5 and becomes File_5_a.txt.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{}, {}},
      {{"a.txt", "b", "c", "a.txt", "d", "a.txt"},
       {"a.txt", "b", "c", "File_3_a.txt", "d", "File_5_a.txt"}},
      {{"x", "x"}, {"x", "File_1_x"}},
      // A renamed item meets a name that already had that form.
      {{"a", "a", "File_1_a"}, {"a", "File_1_a", "File_2_File_1_a"}},
      {{"File_1_a", "a", "a"}, {"File_1_a", "a", "File_2_a"}},
      {{"b", "a", "File_1_a", "a"}, {"b", "a", "File_1_a", "File_3_a"}},
  };
  for (const auto& [input, expected] : cases) {
    std::vector<std::string> names = input;
    RenameDuplicates(names);
    EXPECT_EQ(names, expected);
    // The loop is held to the same written-out results, since the random test below takes it as
    // the measure.
    EXPECT_EQ(PairwiseRenamed(input), expected);
  }
}

TEST(RenameDuplicates, AgreesWithThePairwiseLoopOnRandomLists) {
  // A fixed seed gives the same lists on each run, so the round number in a failure is enough to
  // find the list again.
  std::mt19937 random(20240611);
  // Several of these are names that renaming itself produces, so that a new name often meets an
  // existing one.
  const std::vector<std::string> alphabet = {
      "a", "b", "File_1_a", "File_2_a", "File_3_b", "File_2_File_1_a", "File_4_a"};
  for (int round = 0; round < 2000; ++round) {
    // From 0 to 8 names, so the empty list is covered too; 8 names out of 7 must contain a repeat.
    std::vector<std::string> names(random() % 9);
    for (auto& name : names) {
      name = alphabet[random() % alphabet.size()];
    }
    std::vector<std::string> renamed = names;
    RenameDuplicates(renamed);
    ASSERT_EQ(renamed, PairwiseRenamed(names)) << "round " << round;
  }
}

TEST(SortedUniqueSources, SortsByBytesAndDropsRepeats) {
  // Bytes compare as unsigned: B comes before a, and the UTF-8 lead byte of Я comes after ASCII. A
  // path with a final slash and one without it are different sources.
  EXPECT_EQ(SortedUniqueSources({"/b/", "/a.txt", "/Я.txt", "/B/", "/a.txt", "/b/", "/b"}),
            (std::vector<std::string>{"/B/", "/a.txt", "/b", "/b/", "/Я.txt"}));
}

TEST(CollectEntries, DirectoriesAndFilesInSourceOrder) {
  const TempDir dir;
  WriteFile(dir / "proj/sub/notes.txt", "n");
  WriteFile(dir / "proj/readme", "r");
  WriteFile(dir / "loose/readme", "l");
  const std::vector<std::string> sources =
      SortedUniqueSources({dir / "proj/", dir / "loose/readme", dir / "proj/"});
  NoProgress progress;
  const PackageEntries entries = CollectEntries(sources, progress);
  // A file given by itself is stored under its bare name, while files from a directory keep that
  // directory's name in front.
  EXPECT_EQ(entries.storedNames,
            (std::vector<std::string>{"readme", "proj\\readme", "proj\\sub\\notes.txt"}));
  EXPECT_EQ(entries.sourcePaths,
            (std::vector<std::string>{dir / "loose/readme", dir / "proj/readme",
                                      dir / "proj/sub/notes.txt"}));
  // "readme" and "proj\\readme" differ, so nothing is renamed.
  EXPECT_EQ(PreviewNames(sources, progress), entries.storedNames);
}

TEST(PreviewNames, EqualFileNamesAreShownRenamedButPackedPlain) {
  const TempDir dir;
  WriteFile(dir / "one/a.txt", "1");
  WriteFile(dir / "two/a.txt", "2");
  const std::vector<std::string> sources = {dir / "one/a.txt", dir / "two/a.txt",
                                            dir / "missing.txt", dir / "missing-dir/"};
  NoProgress progress;
  // A missing file still gets a name, but a missing directory adds nothing.
  EXPECT_EQ(PreviewNames(sources, progress),
            (std::vector<std::string>{"a.txt", "File_1_a.txt", "missing.txt"}));
  const PackageEntries entries = CollectEntries(sources, progress);
  // The package keeps both a.txt entries as they are, and the missing file has -1 in the place of
  // its contents.
  EXPECT_EQ(BuildFilePackage(entries.storedNames, entries.sourcePaths),
            testing::Header(3) + testing::Counted("a.txt") + testing::Counted("1") +
                testing::Counted("a.txt") + testing::Counted("2") +
                testing::Counted("missing.txt") + testing::Int32Bytes(-1));
}

}  // namespace
}  // namespace velmora::package

#include <gtest/gtest.h>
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
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = item.path().lexically_relative(root).string();
    paths.insert(item.is_directory() && !item.is_symlink() ? relative + "/" : relative);
  }
  return paths;
}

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
  Step(writer, "\\root-tree.txt", "r");
  Step(writer, "отчёт.txt", "о");
  Step(writer, "a\\\\b.txt", "b");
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
  WriteFile(dir / "long.txt", "a much longer old text");
  WriteFile(dir / "sub/old.txt", "old");
  EntryWriter writer(dir.Dir());
  Step(writer, "long.txt", "short");
  Step(writer, "dup.txt", "first");
  Step(writer, "dup.txt", "second");
  writer.EntryStep("keep.txt", nullptr);
  writer.EntryStep("new-without-data.txt", nullptr);
  Step(writer, "", "nothing");
  Step(writer, "sub/old.txt", "new");
  EXPECT_EQ(ReadFile(dir / "long.txt"), "short");
  EXPECT_EQ(ReadFile(dir / "dup.txt"), "second");
  EXPECT_EQ(ReadFile(dir / "keep.txt"), "kept");
  EXPECT_EQ(ReadFile(dir / "sub/old.txt"), "new");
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
  ASSERT_EQ(::link((outside + "linked.txt").c_str(), (folder + "hard.txt").c_str()), 0);

  EntryWriter writer(folder);
  for (const std::string name :
       {"..\\escape.txt", "a\\..\\..\\escape.txt", "a/../../escape.txt", "..", "sub\\..",
        "dirlink\\target.txt", "dirlink\\new.txt", "dirlink\\deeper\\new.txt", "filelink"}) {
    Step(writer, name, "written");
  }
  Step(writer, "good.txt", "good");
  Step(writer, "hard.txt", "replaced");

  EXPECT_EQ(TreeOf(dir.Path()),
            (std::set<std::string>{"folder/", "folder/dirlink", "folder/filelink",
                                   "folder/good.txt", "folder/hard.txt", "outside/",
                                   "outside/target.txt", "outside/linked.txt"}));
  EXPECT_EQ(ReadFile(outside + "target.txt"), "outside");
  EXPECT_EQ(ReadFile(outside + "linked.txt"), "outside");
  EXPECT_EQ(ReadFile(folder + "hard.txt"), "replaced");
  EXPECT_EQ(ReadFile(folder + "good.txt"), "good");
}

TEST(EntryWriter, FolderThatIsALinkIsNotWrittenThrough) {
  const TempDir dir;
  fs::create_directory(dir / "real");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "Статья_x").c_str()), 0);
  for (const std::string& folder : {dir / "Статья_x/", dir / "Статья_x", dir / "missing/"}) {
    EntryWriter writer(folder);
    EXPECT_FALSE(writer.FolderOpen());
    Step(writer, "a.txt", "a");
    Step(writer, "sub\\a.txt", "a");
  }
  EXPECT_TRUE(fs::is_empty(dir / "real"));
}

TEST(EntryWriter, SingleEntryFormsWork) {
  const TempDir dir;
  const std::string_view data = "x";
  EntryStep(dir.Dir(), "a\\b.txt", &data);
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
  WriteFile(source / "proj/sub/deep/b.bin", std::string("\0\1\2", 3));
  WriteFile(source / "proj/sub/empty.txt", "");
  WriteFile(source / "loose.txt", "loose");
  fs::create_directories(source / "proj/void");
  NoProgress progress;
  const auto entries =
      CollectEntries(SortedUniqueSources({source / "proj/", source / "loose.txt"}), progress);
  const std::string package = BuildFilePackage(entries.storedNames, entries.sourcePaths);

  const TempDir target;
  EntryWriter writer(target.Dir());
  std::vector<std::string> report;
  PackageCursor cursor(package);
  ReadFilePackage(cursor, report, [&](const std::string& name, const std::string_view* data) {
    writer.EntryStep(name, data);
  });
  EXPECT_EQ(report.size(), 4u + 4u);
  EXPECT_EQ(TreeOf(target.Path()),
            (std::set<std::string>{"loose.txt", "proj/", "proj/a.txt", "proj/sub/",
                                   "proj/sub/deep/", "proj/sub/deep/b.bin"}));
  EXPECT_EQ(ReadFile(target / "proj/sub/deep/b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(ReadFile(target / "proj/a.txt"), "alpha");
}

}  // namespace
}  // namespace velmora::package

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "package/FilePackage.h"
#include "package/PackageFile.h"
#include "package/UniqueFd.h"
#include "package/tests/TestTree.h"

namespace velmora::package {
namespace {

using testing::Counted;
using testing::Header;
using testing::Int32Bytes;
using testing::TempDir;
using testing::WriteFile;

// Keeps the calls in the order they arrive, 'M' for the maximum and 'P' for a position, so a test
// can compare the whole sequence at once.
class RecordingProgress : public Progress {
 public:
  void SetMaximum(int maximum) override { calls.emplace_back('M', maximum); }
  void SetPosition(int position) override { calls.emplace_back('P', position); }
  std::vector<std::pair<char, int>> calls;
};

// Makes dir the working directory until destroyed.
class WorkingDirectory {
 public:
  // old_ is read in the initialiser, before the change, so the destructor has the former directory
  // to return to. The working directory belongs to the whole process.
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  ~WorkingDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(WriteInt32, WritesLittleEndianTwosComplement) {
  // The explicit length 4 keeps the zero bytes, at which a plain literal would end. 0x01020304
  // shows the byte order: 04 comes first.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0, std::string("\x00\x00\x00\x00", 4)},
      {1, std::string("\x01\x00\x00\x00", 4)},
      {0x01020304, std::string("\x04\x03\x02\x01", 4)},
      {-1, std::string("\xFF\xFF\xFF\xFF", 4)},
      {INT32_MAX, std::string("\xFF\xFF\xFF\x7F", 4)},
      {INT32_MIN, std::string("\x00\x00\x00\x80", 4)},
  };
  for (const auto& [value, bytes] : cases) {
    std::string buffer = "x";
    WriteInt32(buffer, value);
    EXPECT_EQ(buffer, "x" + bytes) << value;
  }
}

TEST(WriteCountedString, CountsBytesAndWritesNothingMoreForEmptyText) {
  std::string buffer;
  WriteCountedString(buffer, "");
  WriteCountedString(buffer, "Отчёт");
  // The count is in UTF-8 bytes, not letters: five Cyrillic letters of two bytes each give 10. The
  // empty text leaves just its zero count.
  EXPECT_EQ(buffer, Int32Bytes(0) + Int32Bytes(10) + "Отчёт");
}

TEST(BuildFilePackage, WorkedExampleGivesExactlySixtyBytes) {
  const TempDir dir;
  WriteFile(dir / "a.txt", "abc");
  const std::string package = BuildFilePackage({"a.txt"}, {dir / "a.txt"});
  // 0x1D is 29, the length of the method text. The header takes 4 + 29 + 4 + 3 + 4 = 44 bytes and
  // the entry 4 + 5 + 4 + 3 = 16, together 60.
  const std::string expected =
      std::string("\x1D\x00\x00\x00", 4) + "package files from the dorvan" +
      std::string("\x03\x00\x00\x00", 4) + "001" + std::string("\x01\x00\x00\x00", 4) +
      std::string("\x05\x00\x00\x00", 4) + "a.txt" + std::string("\x03\x00\x00\x00", 4) + "abc";
  EXPECT_EQ(package.size(), 60u);
  EXPECT_EQ(package, expected);
}

TEST(BuildFilePackage, NoFilesGivesTheHeaderAlone) {
  const std::string package = BuildFilePackage({}, {});
  EXPECT_EQ(package.size(), kPackageHeaderSize);
  EXPECT_EQ(package, Header(0));
}

TEST(BuildFilePackage, EntriesFollowEachOtherDirectly) {
  const TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "one", "1");
  WriteFile(dir / "two", "22");
  std::filesystem::create_directory(dir / "folder");
  // Nobody writes to this pipe, so a plain blocking open for reading would wait forever; packing
  // has to get past it without that.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "two").c_str(), (dir / "link").c_str()), 0);

  // Equal names stay as they are, in list order; a directory, a pipe and a missing file are
  // no regular files: -1 and no data.
  const std::string package =
      BuildFilePackage({"empty", "same", "folder", "pipe", "gone", "same", "отчёт.txt", "link"},
                       {dir / "empty", dir / "one", dir / "folder", dir / "pipe", dir / "gone",
                        dir / "two", dir / "one", dir / "link"});
  // The data comes from the path at the same index as the name, so "отчёт.txt" carries the "1" of
  // the file one. A link is followed to the "22" of its target, and an empty file gets size 0, not
  // -1.
  const std::string expected = Header(8) + Counted("empty") + Int32Bytes(0) + Counted("same") +
                               Counted("1") + Counted("folder") + Int32Bytes(-1) + Counted("pipe") +
                               Int32Bytes(-1) + Counted("gone") + Int32Bytes(-1) + Counted("same") +
                               Counted("22") + Counted("отчёт.txt") + Counted("1") +
                               Counted("link") + Counted("22");
  EXPECT_EQ(package, expected);
  EXPECT_EQ(Counted("отчёт.txt").substr(0, 4), Int32Bytes(14));
}

TEST(BuildFilePackage, FileWithoutReadRightGivesMinusOne) {
  if (testing::RunningAsRoot()) {
    GTEST_SKIP() << "root reads every file";
  }
  const TempDir dir;
  WriteFile(dir / "secret", "hidden");
  WriteFile(dir / "next", "n");
  std::filesystem::permissions(dir / "secret", std::filesystem::perms::none);
  const std::string package = BuildFilePackage({"secret", "next"}, {dir / "secret", dir / "next"});
  EXPECT_EQ(package, Header(2) + Counted("secret") + std::string(4, '\xFF') + Counted("next") +
                         Counted("n"));
}

TEST(BuildFilePackage, MovesProgressOneStepPerFile) {
  const TempDir dir;
  WriteFile(dir / "a", "a");
  RecordingProgress progress;
  BuildFilePackage({"a", "b"}, {dir / "a", dir / "b"}, &progress);
  // The file "b" does not exist, yet the position moves on to 2: a step is counted per list item,
  // readable or not.
  const std::vector<std::pair<char, int>> expected = {{'M', 2}, {'P', 0}, {'P', 1}, {'P', 2}};
  EXPECT_EQ(progress.calls, expected);
}

TEST(BuildFilePackage, RefusesFileOfTwoGibibytesBeforePacking) {
  const TempDir dir;
  WriteFile(dir / "small", "s");
  const std::string huge = dir / "huge.bin";
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 1 << 31 is 2147483648, one more than the largest size a signed 32-bit field can hold.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);  // sparse: takes no disk space
    ::close(fd);
  }
  RecordingProgress progress;
  try {
    BuildFilePackage({"small", "huge.bin"}, {dir / "small", huge}, &progress);
    FAIL() << "a 2 GiB file was packed";
  } catch (const PackageError& error) {
    EXPECT_NE(std::string(error.what()).find(huge), std::string::npos) << error.what();
  }
  // The small file stands first in the list, so an empty record shows that the sizes are looked at
  // before the first progress call.
  EXPECT_TRUE(progress.calls.empty());

  std::string buffer;
  EXPECT_THROW(WriteFileContents(buffer, huge), PackageError);
}

TEST(BuildFilePackage, RefusesListsOfDifferentLength) {
  EXPECT_THROW(BuildFilePackage({"a"}, {}), PackageError);
}

// The package streamed to a file, from a file that already holds prefix.
std::string StreamedPackage(const TempDir& dir, const std::vector<std::string>& names,
                            const std::vector<std::string>& paths, const std::string& prefix) {
  const std::string out = dir / "out.pkg";
  WriteFile(out, prefix);
  // Opened without O_TRUNC and then moved to the end, so the prefix stays and packing has to start
  // at the descriptor's current position.
  const int fd = ::open(out.c_str(), O_WRONLY);
  EXPECT_GE(fd, 0);
  ::lseek(fd, 0, SEEK_END);
  try {
    WriteFilePackage(fd, names, paths);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return testing::ReadFile(out).substr(prefix.size());
}

TEST(WriteFilePackage, StreamsTheSameBytesAsBuildFilePackage) {
  const TempDir dir;
  std::string large(300 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) {
    // As a char, i * 7 repeats every 256 bytes; i / 251 shifts the pattern by one every 251 bytes,
    // so a block copied from a wrong offset shows up.
    large[i] = static_cast<char>(i * 7 + i / 251);
  }
  WriteFile(dir / "large.bin", large);
  WriteFile(dir / "small.txt", "small");
  WriteFile(dir / "empty", "");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::vector<std::string> names = {"large.bin", "отчёт\\small.txt", "empty", "pipe",
                                          "gone",      "large.bin"};
  const std::vector<std::string> paths = {dir / "large.bin", dir / "small.txt", dir / "empty",
                                          dir / "pipe",      dir / "gone",      dir / "large.bin"};
  const std::string built = BuildFilePackage(names, paths);
  // Compared whole, without printing 600 KiB on a mismatch.
  EXPECT_TRUE(StreamedPackage(dir, names, paths, "") == built);
  EXPECT_TRUE(StreamedPackage(dir, names, paths, "earlier bytes") == built);
  // Each entry has two 4-byte fields, hence the 8s. The names take 9 bytes for large.bin, 10 + 1 +
  // 9 = 20 for the one with Cyrillic letters, 5 for empty and 4 each for pipe and gone.
  EXPECT_EQ(built.size(), 44 + 2 * (8 + 9 + large.size()) + (8 + 20 + 5) + (8 + 5) + 2 * (8 + 4));
  EXPECT_EQ(StreamedPackage(dir, {}, {}, ""), Header(0));
}

// Progress counts every data byte and names each file; a cancel stops the packing at once.
TEST(WriteFilePackage, CountsBytesAndStopsAtACancel) {
  class ByteProgress : public Progress {
   public:
    void SetMaximum(int) override {}
    void SetPosition(int) override {}
    void SetByteTotal(std::uint64_t value) override { total = value; }
    void AddBytes(std::uint64_t value) override { done += value; }
    void SetCurrent(std::string_view name) override { names.emplace_back(name); }
    bool Cancelled() override { return done >= cancelAt; }
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t cancelAt = UINT64_MAX;
    std::vector<std::string> names;
  };
  const TempDir dir;
  const std::string large(20 * 1024 * 1024, 'L');
  WriteFile(dir / "large.bin", large);
  WriteFile(dir / "small.txt", "small");
  const std::vector<std::string> paths = {dir / "small.txt", dir / "large.bin"};
  const std::string out = dir / "out.pkg";

  ByteProgress whole;
  {
    const UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    WriteFilePackage(fd.Get(), {"s", "l"}, paths, &whole);
  }
  EXPECT_EQ(whole.total, large.size() + 5);
  EXPECT_EQ(whole.done, whole.total);
  // SetCurrent receives the source path, not the name in the package, which would be "s" or "l"
  // here.
  EXPECT_EQ(whole.names, paths);

  ByteProgress cancelled;
  cancelled.cancelAt = 1;
  const UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  EXPECT_THROW(WriteFilePackage(fd.Get(), {"s", "l"}, paths, &cancelled), work::WorkCancelled);
  // Cancelled() answers true once the five bytes of the small file are counted. Finishing the
  // large file would have brought done to 20971525, so a value below 20971520 shows that packing
  // stopped inside it or before it.
  EXPECT_LT(cancelled.done, large.size());
}

// Sources are looked up from their directory, reused while it stays the same: relative names,
// names without a directory, a directory left and entered again, and one that is missing.
TEST(WriteFilePackage, FindsEverySourceWhateverDirectoryItIsIn) {
  const TempDir dir;
  std::filesystem::create_directories(dir / "a/б");
  WriteFile(dir / "a/one.txt", "one");
  WriteFile(dir / "a/б/два.txt", "два");
  WriteFile(dir / "top.txt", "top");
  // Declared after dir and therefore destroyed before it: the process leaves the temporary
  // directory before dir's destructor runs.
  const WorkingDirectory working(dir.Path());
  const std::vector<std::string> paths = {"top.txt",   "a/one.txt",         "a/б/два.txt",
                                          "a/one.txt", dir / "a/б/два.txt", "missing/x",
                                          "top.txt",   dir / "a/one.txt",   "a/"};
  const std::vector<std::string> names(paths.size(), "n");
  const std::string built = BuildFilePackage(names, paths);
  EXPECT_EQ(StreamedPackage(dir, names, paths, ""), built);
  // Nine entries take 4 + 1 + 4 bytes each for the name "n" and the size field. The data adds 3
  // for "one" or "top" and 6 for "два"; "missing/x" and the directory "a/" add none. 44 + 81 + 27
  // = 152.
  EXPECT_EQ(built.size(), 44 + 9 * 9 + 3 + 3 + 6 + 3 + 6 + 3 + 3);
}

// A kernel copy that has moved part of a large file and then meets the size limit, as it would a
// full disk, is a failed write of the package, never an unreadable source.
TEST(WriteFilePackage, WriteFailingInsideAKernelCopyThrows) {
  const TempDir dir;
  WriteFile(dir / "small.txt", "small");
  WriteFile(dir / "large.bin", std::string(600 * 1024, 'L'));
  const std::string out = dir / "out.pkg";
  // The data of large.bin starts at offset 83: 44 for the header, 4 + 9 + 4 + 5 for small.txt and
  // 4 + 9 + 4 for its own fields and name. The limit of 307200 thus falls inside its 614400 bytes.
  constexpr rlim_t kLimit = 300 * 1024;
  const int status = testing::InChildWithFileSizeLimit(kLimit, [&] {
    const UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    try {
      WriteFilePackage(fd.Get(), {"small.txt", "large.bin"},
                       {dir / "small.txt", dir / "large.bin"});
    } catch (const PackageWriteError& error) {
      const bool named =
          std::string(error.what()) == "Пакет не записан: файл больше допустимого размера";
      return error.Error() == EFBIG && named ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(status, 0) << "1: no error, 2: another error";
  // The file ends exactly at the limit, so the part that fitted was written and stays in place
  // after the error.
  EXPECT_EQ(std::filesystem::file_size(out), kLimit);
}

TEST(WriteFilePackage, RefusesFileOfTwoGibibytesBeforeWriting) {
  const TempDir dir;
  WriteFile(dir / "small", "s");
  const std::string huge = dir / "huge.bin";
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
    ::close(fd);
  }
  EXPECT_THROW(StreamedPackage(dir, {"small", "huge.bin"}, {dir / "small", huge}, ""),
               PackageError);
  // The small file comes first, so an empty output shows that the sizes of the list are examined
  // before even the header is written.
  EXPECT_EQ(testing::ReadFile(dir / "out.pkg"), "");
}

// A rebuilt package keeps earlier entries byte for byte, an unreadable one included, in the
// order asked, with new files packed between them; an earlier package shorter than its headers
// say is refused, not copied short.
TEST(WriteRevisedPackage, KeepsEarlierEntriesAndPacksNewFilesInOrder) {
  const TempDir dir;
  const std::string large(400 * 1024, 'L');
  const std::string earlier = Header(3) + Counted("a.txt") + Counted("alpha") + Counted("unread") +
                              Int32Bytes(-1) + Counted("big\\l.bin") + Counted(large);
  WriteFile(dir / "earlier.pkg", earlier);
  WriteFile(dir / "new.txt", "new");
  const UniqueFd in(::open((dir / "earlier.pkg").c_str(), O_RDONLY | O_CLOEXEC));
  FdSource source(in.Get(), earlier.size());
  const EntryHeaders headers = ReadEntryHeaders(source);
  ASSERT_EQ(headers.entries.size(), 3u);
  const auto& kept = headers.entries;
  const std::vector<RevisedEntry> revised = {{&kept[2], {}, {}},
                                             {nullptr, "new.txt", dir / "new.txt"},
                                             {&kept[1], {}, {}},
                                             {nullptr, "a.txt", dir / "new.txt"}};
  const std::string out = dir / "out.pkg";
  {
    const UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    WriteRevisedPackage(fd.Get(), revised);
  }
  EXPECT_TRUE(testing::ReadFile(out) == Header(4) + Counted("big\\l.bin") + Counted(large) +
                                            Counted("new.txt") + Counted("new") +
                                            Counted("unread") + Int32Bytes(-1) + Counted("a.txt") +
                                            Counted("new"));

  // The file shrank after its headers were read.
  WriteFile(dir / "cut.pkg", earlier.substr(0, earlier.size() - 10));
  const UniqueFd cutIn(::open((dir / "cut.pkg").c_str(), O_RDONLY | O_CLOEXEC));
  FdSource shrunk(cutIn.Get(), earlier.size());
  EntryHeaders cut = ReadEntryHeaders(source);
  cut.entries[2].data.source = &shrunk;
  const UniqueFd fd(::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  const std::vector<RevisedEntry> keptShort = {{&cut.entries[2], {}, {}}};
  EXPECT_THROW(WriteRevisedPackage(fd.Get(), keptShort), PackageError);
}

}  // namespace
}  // namespace velmora::package

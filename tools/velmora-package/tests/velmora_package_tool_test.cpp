/*
 * Runs the built velmora-package binary as a child process and checks what its user would see:
 * exit status, both output streams and the files left on disk. RunTool starts the child and
 * returns a Result, whose text LinesOf and HasLine split for comparison. Tests that need files
 * keep them in a work folder apart from scratch, where the output is captured. Packages that are
 * cut short or hold odd names are put together by hand from Header and Counted.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "package/FilePackage.h"
#include "package/Sources.h"
#include "package/tests/TestTree.h"
#include "version/Version.h"

namespace {

namespace fs = std::filesystem;
using velmora::testing::Counted;
using velmora::testing::Header;
using velmora::testing::ReadFile;
using velmora::testing::TempDir;
using velmora::testing::WriteFile;

// The status is the tool's exit code, or -1 if the child did not exit normally, for instance when
// a signal ended it. Codes 126 and 127 come from RunTool's child: the setup failed, or the binary
// could not be started.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool with args, its output in files of scratch; files it writes may grow to at most
// fileSizeLimit bytes. SIGXFSZ keeps its default: the tool must see to it itself.
Result RunTool(const TempDir& scratch, const std::vector<std::string>& args,
               rlim_t fileSizeLimit = RLIM_INFINITY) {
  // Both files are truncated on each run, so one scratch folder serves several runs in a row;
  // earlier Results keep their own strings.
  const std::string out = scratch / "stdout";
  const std::string err = scratch / "stderr";
  std::vector<std::string> words = {VELMORA_PACKAGE_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into the strings of words, so words must be complete before the first one
  // is taken and must not change until execv.
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  // The strings and argv are built before the fork, which leaves the child with little more than
  // system calls until execv replaces it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // The limit also covers the captured output, which goes to regular files, so a test that sets
    // one has to leave room for the report.
    const rlimit limit{fileSizeLimit, fileSizeLimit};
    if (outFd < 0 || errFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
        ::dup2(errFd, STDERR_FILENO) < 0 ||
        (fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // The files are read only after waitpid, when the child has finished writing. WEXITSTATUS has a
  // meaning only if WIFEXITED holds, hence the -1.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

// Only text closed by a newline counts: "a\nb" gives just a, and "a\n\n" gives a and an empty
// line. Empty text gives no lines, so front() and back() on the result need output that has at
// least one.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The folder proj/ is named twice and the sources are out of order, yet four entries are expected.
// Sorting goes by path, big before other before proj, which is why large.bin stands ahead of
// a.txt. A file is stored under its bare name, files of a folder with the folder's name in front.
TEST(VelmoraPackageTool, CreateListAndExtractRoundTrip) {
  const TempDir scratch;
  const TempDir work;
  WriteFile(work / "proj/a.txt", "alpha");
  WriteFile(work / "proj/sub/a.txt", "nested");
  WriteFile(work / "other/a.txt", "other");
  const std::string large(512 * 1024 + 3, 'L');  // copied by the kernel, not gathered
  WriteFile(work / "big/large.bin", large);
  const std::string package = work / "out.pkg";

  const Result created = RunTool(scratch, {"create", package, work / "proj/", work / "other/a.txt",
                                           work / "proj/", work / "big/large.bin"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(LinesOf(created.out),
            (std::vector<std::string>{"large.bin", "a.txt", "proj\\a.txt", "proj\\sub\\a.txt"}));
  // Builds the expected package in this process from the same sources, with proj/ given once; the
  // tool's file has to match it byte for byte.
  velmora::package::NoProgress progress;
  const auto entries = velmora::package::CollectEntries(
      velmora::package::SortedUniqueSources(
          {work / "proj/", work / "other/a.txt", work / "big/large.bin"}),
      progress);
  EXPECT_EQ(ReadFile(package),
            velmora::package::BuildFilePackage(entries.storedNames, entries.sourcePaths));

  // Shared by both commands below, since extract has to print the same lines as list. Entries are
  // numbered from 1 here, unlike the positions in File_ names.
  const std::vector<std::string> report = {"Метод: [package files from the dorvan]",
                                           "Версия метода: [001]",
                                           "Количество файлов в пакете: [4]",
                                           "Файлы в пакете: ",
                                           "1: [large.bin]",
                                           "2: [a.txt]",
                                           "3: [proj\\a.txt]",
                                           "4: [proj\\sub\\a.txt]"};
  const Result listed = RunTool(scratch, {"list", package});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(LinesOf(listed.out), report);

  // The folder does not exist yet, so extract has to make it. Backslashes in stored names become
  // subfolders: proj\sub\a.txt is looked for at proj/sub/a.txt.
  const std::string target = work / "target";
  const Result extracted = RunTool(scratch, {"extract", package, target});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(LinesOf(extracted.out), report);
  EXPECT_EQ(ReadFile(target + "/a.txt"), "other");
  EXPECT_EQ(ReadFile(target + "/large.bin"), large);
  EXPECT_EQ(ReadFile(target + "/proj/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(target + "/proj/sub/a.txt"), "nested");
}

// two/a.txt is passed first, but sorting puts one/a.txt ahead, so the content 1 has to come first
// in the package. The later name is printed as File_1_a.txt, while the bytes hold a.txt both
// times.
TEST(VelmoraPackageTool, DuplicateNamesAreShownInTheirFileForm) {
  const TempDir scratch;
  const TempDir work;
  WriteFile(work / "one/a.txt", "1");
  WriteFile(work / "two/a.txt", "2");
  const Result created =
      RunTool(scratch, {"create", work / "p.pkg", work / "two/a.txt", work / "one/a.txt"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(LinesOf(created.out), (std::vector<std::string>{"a.txt", "File_1_a.txt"}));
  EXPECT_EQ(ReadFile(work / "p.pkg"),
            Header(2) + Counted("a.txt") + Counted("1") + Counted("a.txt") + Counted("2"));
}

TEST(VelmoraPackageTool, EmptyAndDamagedPackages) {
  const TempDir scratch;
  const TempDir work;
  // A file of zero bytes is an empty package and succeeds; it must not be taken for one that was
  // cut short.
  WriteFile(work / "empty.pkg", "");
  const Result empty = RunTool(scratch, {"list", work / "empty.pkg"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(LinesOf(empty.out), std::vector<std::string>{"Нет файлов!!!"});

  // The header announces two files, but the second one ends after its name, with no data part.
  WriteFile(work / "cut.pkg", Header(2) + Counted("a") + Counted("abc") + Counted("b"));
  const Result cut = RunTool(scratch, {"extract", work / "cut.pkg", work / "out"});
  EXPECT_EQ(cut.status, 1);
  // Damage shows on both streams: it closes the report on standard output, and the tool adds its
  // own line on standard error.
  EXPECT_EQ(LinesOf(cut.out).back(), "Пакет повреждён после файла 1: остальные файлы не прочитаны");
  EXPECT_EQ(LinesOf(cut.err), std::vector<std::string>{"velmora-package: пакет " +
                                                       (work / "cut.pkg") + " повреждён"});
  // The entry ahead of the cut is kept, and the broken one leaves no file behind.
  EXPECT_EQ(ReadFile(work / "out/a"), "abc");
  EXPECT_FALSE(fs::exists(work / "out/b"));
}

// Each case has to fail, name its cause on standard error and print nothing on standard output.
// Messages are searched for as parts of the text, so a case can give just the piece that matters;
// codes 1 and 2 are not told apart.
TEST(VelmoraPackageTool, ErrorsGoToStandardErrorWithNonZeroStatus) {
  const TempDir scratch;
  const TempDir work;
  // A valid package without files, so the extract cases using it fail for their own reason and not
  // because of the package.
  WriteFile(work / "ok.pkg", Header(0));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The text expected from HelpHint; the first three cases check that it follows the message on
  // the next line.
  const std::string hint = "По команде «velmora-package --help» можно получить справку.";
  const std::vector<Case> cases = {
      {{}, "velmora-package: не указана команда\n" + hint},
      {{"pack", "x"}, "velmora-package: неизвестная команда «pack»\n" + hint},
      {{"--frobnicate"}, "velmora-package: неизвестный параметр «--frobnicate»\n" + hint},
      {{"list"}, "неверное число аргументов команды «list»"},
      {{"extract", work / "ok.pkg"}, "неверное число аргументов команды «extract»"},
      {{"list", work / "missing.pkg"},
       "не удалось открыть пакет " + (work / "missing.pkg") + ": нет такого файла или каталога"},
      {{"list", work.Dir()}, "не обычный файл"},
      {{"extract", work / "ok.pkg", work / "no/such/dir"}, "не удалось создать каталог"},
      {{"create", work / "no/such/out.pkg"}, "не удалось создать пакет"},
  };
  for (const Case& c : cases) {
    const Result result = RunTool(scratch, c.args);
    EXPECT_NE(result.status, 0) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << c.message;
  }
}

// Help that was asked for is a result, so it belongs on standard output with status 0, unlike the
// hint after a wrong call.
TEST(VelmoraPackageTool, HelpAndVersionGoToStandardOutput) {
  const TempDir scratch;
  // The braces hold plain character pointers, so option is a string made anew in each round.
  for (const std::string option : {"--help", "-h", "help"}) {
    const Result help = RunTool(scratch, {option});
    EXPECT_EQ(help.status, 0) << option;
    EXPECT_TRUE(help.out.starts_with("Использование: velmora-package КОМАНДА")) << help.out;
    EXPECT_NE(help.out.find("velmora-package extract ПАКЕТ КАТАЛОГ"), std::string::npos);
    EXPECT_TRUE(help.err.empty()) << help.err;
  }
  const Result version = RunTool(scratch, {"--version"});
  EXPECT_EQ(version.status, 0);
  // Compared with kVersion, so a new version number needs no change here.
  EXPECT_EQ(LinesOf(version.out).front(), std::string("velmora-package ") + velmora::kVersion);
  EXPECT_NE(version.out.find("GPL-3.0-or-later"), std::string::npos);
  EXPECT_TRUE(version.err.empty()) << version.err;
}

// The entire line has to match, so a message with extra text before or after it does not pass. The
// order of the lines plays no part.
bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = LinesOf(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A target over its size limit fails as a full disk does: the failing entry's partial file is
// removed, the entry and the cause are named, and nothing after it is tried.
TEST(VelmoraPackageTool, ExtractStopsAtAFailingTargetAndRemovesThePartialFile) {
  const TempDir scratch;
  const TempDir work;
  // 1000 bytes stay under the limit of 32 KiB and the 100 KiB entry does not. The last entry, one
  // byte long, would fit again, so its absence shows that the extraction really stopped.
  const std::string first(1000, 'a');
  WriteFile(work / "p.pkg", Header(3) + Counted("a.txt") + Counted(first) +
                                Counted("dir\\big.bin") + Counted(std::string(100 * 1024, 'b')) +
                                Counted("c.txt") + Counted("c"));
  const std::string target = work / "out";
  const Result result = RunTool(scratch, {"extract", work / "p.pkg", target}, 32 * 1024);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(LinesOf(result.err),
            (std::vector<std::string>{
                "velmora-package: Файл [dir\\big.bin] не записан: файл больше допустимого размера",
                "velmora-package: извлечение остановлено, остальные файлы не записаны"}));
  // The failing entry keeps its line in the report, and the one after it gets none.
  EXPECT_EQ(LinesOf(result.out).back(), "2: [dir\\big.bin]");
  EXPECT_EQ(ReadFile(target + "/a.txt"), first);
  EXPECT_FALSE(fs::exists(target + "/dir/big.bin"));
  EXPECT_FALSE(fs::exists(target + "/c.txt"));
}

// Four entries are refused, each for a different reason, and the good one comes last, so it is
// written only if a refusal does not end the walk.
TEST(VelmoraPackageTool, ExtractNamesEverySkippedEntryAndWritesTheRest) {
  const TempDir scratch;
  const TempDir work;
  // The target lies one level down inside deep, so a file that climbed out through .. would turn
  // up in deep, where the last check looks.
  const std::string target = work / "deep/out";
  fs::create_directories(target);
  fs::create_directories(work / "outside");
  // A link inside the target leads to another folder; the entry link\in.txt must not be written
  // through it. Without the link that case would prove nothing, hence the ASSERT.
  ASSERT_EQ(::symlink((work / "outside").c_str(), (target + "/link").c_str()), 0);
  // The zero byte is added as a single char, because inside a plain literal it would end the
  // string at that point.
  const std::string zero = std::string("..") + '\0' + "x\\evil.txt";
  // A single path component of 300 bytes, over the 255 that Linux allows in a file name.
  const std::string longName(300, 'n');
  const std::vector<std::pair<std::string, std::string>> skipped = {
      {"..\\up.txt", "в имени есть «..»"},
      {zero, "в имени есть нулевой байт"},
      {"link\\in.txt", "на месте каталога ссылка или файл"},
      {longName, "имя слишком длинное"},
  };
  // The count has to equal the four refused entries plus good.txt.
  std::string package = Header(5);
  for (const auto& [name, reason] : skipped) {
    package += Counted(name) + Counted("evil");
  }
  package += Counted("good.txt") + Counted("good");
  WriteFile(work / "p.pkg", package);

  const Result result = RunTool(scratch, {"extract", work / "p.pkg", target});
  EXPECT_EQ(result.status, 1);
  for (const auto& [name, reason] : skipped) {
    EXPECT_TRUE(HasLine(result.err, "velmora-package: Файл [" + name + "] пропущен: " + reason))
        << result.err;
  }
  // One line for each refused entry and no other, so the message about a stopped extraction must
  // not appear either.
  EXPECT_EQ(LinesOf(result.err).size(), skipped.size());
  EXPECT_EQ(ReadFile(target + "/good.txt"), "good");
  EXPECT_TRUE(fs::is_empty(work / "outside"));
  // The only thing in deep is still out, so nothing was written next to the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(work / "deep"), fs::directory_iterator()), 1);
}

// A source that cannot be read is packed as DataSize -1; a package that cannot be written, here
// in the middle of a kernel copy, is removed and named with the cause.
TEST(VelmoraPackageTool, CreateRemovesAPackageItCannotWrite) {
  const TempDir scratch;
  const TempDir work;
  WriteFile(work / "src/small.txt", "small");
  // 600 KiB against a limit of 300 KiB, so the failure comes when the package file already exists
  // and has to be removed.
  WriteFile(work / "src/large.bin", std::string(600 * 1024, 'L'));
  const std::string package = work / "p.pkg";
  const Result result = RunTool(scratch, {"create", package, work / "src/"}, 300 * 1024);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(LinesOf(result.err),
            std::vector<std::string>{"velmora-package: пакет " + package +
                                     " не записан: файл больше допустимого размера"});
  // The names are printed only once the package is complete, so a failed create prints none.
  EXPECT_TRUE(result.out.empty());
  EXPECT_FALSE(fs::exists(package));
}

// Names as create prints them select entries, a later duplicate by its File_ form; a name that
// matches nothing writes nothing at all, and a hostile stored name is refused when named.
TEST(VelmoraPackageTool, ExtractWithNamesWritesOnlyTheNamedEntries) {
  const TempDir scratch;
  const TempDir work;
  const std::string package = work / "p.pkg";
  // Counted from zero, the second a.txt is at position 2, which makes File_2_a.txt its name for
  // selection.
  WriteFile(package, Header(5) + Counted("a.txt") + Counted("first") + Counted("sub\\b.txt") +
                         Counted("bee") + Counted("a.txt") + Counted("second") +
                         Counted("..\\up.txt") + Counted("evil") + Counted("c.txt") +
                         Counted("sea"));
  const std::string target = work / "out";

  const Result chosen = RunTool(scratch, {"extract", package, target, "File_2_a.txt", "sub/b.txt"});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(LinesOf(chosen.out), (std::vector<std::string>{"2: [sub\\b.txt]", "3: [a.txt]"}));
  // The chosen entry lands under its stored name, without the File_2_ prefix.
  EXPECT_EQ(ReadFile(target + "/a.txt"), "second");
  EXPECT_EQ(ReadFile(target + "/sub/b.txt"), "bee");
  EXPECT_FALSE(fs::exists(target + "/c.txt"));

  // c.txt does match, but one unmatched name is enough to stop everything before the folder is
  // made. b.txt fails because the subfolder belongs to the name: the entry is sub\b.txt.
  const std::string untouched = work / "untouched";
  const Result unmatched =
      RunTool(scratch, {"extract", package, untouched, "c.txt", "нет.txt", "b.txt"});
  EXPECT_EQ(unmatched.status, 1);
  EXPECT_EQ(unmatched.err,
            "velmora-package: в пакете " + package + " нет файлов «нет.txt», «b.txt»\n");
  EXPECT_FALSE(fs::exists(untouched));

  // The name is found, so the folder is made, but naming an entry does not lift the check on its
  // path: it is refused and the folder stays empty.
  const Result hostile = RunTool(scratch, {"extract", package, work / "deep", "..\\up.txt"});
  EXPECT_EQ(hostile.status, 1);
  EXPECT_TRUE(
      HasLine(hostile.err, "velmora-package: Файл [..\\up.txt] пропущен: в имени есть «..»"))
      << hostile.err;
  EXPECT_FALSE(fs::exists(work / "up.txt"));
  EXPECT_TRUE(fs::is_empty(work / "deep"));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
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

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

Result RunTool(const TempDir& scratch, const std::vector<std::string>& args) {
  std::string command = Quoted(VELMORA_PACKAGE_BINARY);
  for (const std::string& arg : args) {
    command += " " + Quoted(arg);
  }
  const std::string out = scratch / "stdout";
  const std::string err = scratch / "stderr";
  command += " >" + Quoted(out) + " 2>" + Quoted(err);
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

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
  velmora::package::NoProgress progress;
  const auto entries = velmora::package::CollectEntries(
      velmora::package::SortedUniqueSources(
          {work / "proj/", work / "other/a.txt", work / "big/large.bin"}),
      progress);
  EXPECT_EQ(ReadFile(package),
            velmora::package::BuildFilePackage(entries.storedNames, entries.sourcePaths));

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

  const std::string target = work / "target";
  const Result extracted = RunTool(scratch, {"extract", package, target});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(LinesOf(extracted.out), report);
  EXPECT_EQ(ReadFile(target + "/a.txt"), "other");
  EXPECT_EQ(ReadFile(target + "/large.bin"), large);
  EXPECT_EQ(ReadFile(target + "/proj/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(target + "/proj/sub/a.txt"), "nested");
}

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
  WriteFile(work / "empty.pkg", "");
  const Result empty = RunTool(scratch, {"list", work / "empty.pkg"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(LinesOf(empty.out), std::vector<std::string>{"Нет файлов!!!"});

  WriteFile(work / "cut.pkg", Header(2) + Counted("a") + Counted("abc") + Counted("b"));
  const Result cut = RunTool(scratch, {"extract", work / "cut.pkg", work / "out"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(LinesOf(cut.out).back(), "Пакет повреждён после файла 1: остальные файлы не прочитаны");
  EXPECT_NE(cut.err.find("повреждён"), std::string::npos);
  EXPECT_EQ(ReadFile(work / "out/a"), "abc");
  EXPECT_FALSE(fs::exists(work / "out/b"));
}

TEST(VelmoraPackageTool, ErrorsGoToStandardErrorWithNonZeroStatus) {
  const TempDir scratch;
  const TempDir work;
  WriteFile(work / "ok.pkg", Header(0));
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int status;
  };
  const std::string hint = "По команде «velmora-package --help» можно получить справку.";
  const std::vector<Case> cases = {
      {{}, "velmora-package: не указана команда\n" + hint, 2},
      {{"pack", "x"}, "velmora-package: неизвестная команда «pack»\n" + hint, 2},
      {{"--frobnicate"}, "velmora-package: неизвестный параметр «--frobnicate»\n" + hint, 2},
      {{"list"}, "неверное число аргументов команды «list»", 2},
      {{"extract", work / "ok.pkg"}, "неверное число аргументов команды «extract»", 2},
      {{"list", work / "missing.pkg"}, "не удалось открыть пакет " + (work / "missing.pkg"), 1},
      {{"list", work.Dir()}, "— не обычный файл", 1},
      {{"extract", work / "ok.pkg", work / "no/such/dir"}, "не удалось создать папку", 1},
      {{"create", work / "no/such/out.pkg"}, "не удалось создать пакет", 1},
  };
  for (const Case& c : cases) {
    const Result result = RunTool(scratch, c.args);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << c.message;
  }
}

TEST(VelmoraPackageTool, HelpAndVersionGoToStandardOutput) {
  const TempDir scratch;
  for (const std::string option : {"--help", "-h", "help"}) {
    const Result help = RunTool(scratch, {option});
    EXPECT_EQ(help.status, 0) << option;
    EXPECT_TRUE(help.out.starts_with("Использование: velmora-package КОМАНДА")) << help.out;
    EXPECT_NE(help.out.find("velmora-package extract ПАКЕТ ПАПКА"), std::string::npos);
    EXPECT_TRUE(help.err.empty()) << help.err;
  }
  const Result version = RunTool(scratch, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(LinesOf(version.out).front(), std::string("velmora-package ") + velmora::kVersion);
  EXPECT_NE(version.out.find("GPL-3.0-or-later"), std::string::npos);
  EXPECT_TRUE(version.err.empty()) << version.err;
}

}  // namespace

/*
 * Checks the handling of the command line on three levels. ParseCommandLine is called with
 * arguments and invented user folders, and its variant must hold OpenCatalogue or Finish.
 * CreateCatalogueFolder works in a temporary directory, where the modes of the new folders can be
 * read. Last, the built program is run through the shell, to see that its answers reach the right
 * stream with the right exit status when there is no display.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "catalogue/CommandLine.h"
#include "version/Version.h"

namespace {

namespace fs = std::filesystem;
using velmora::catalogue::CreateCatalogueFolder;
using velmora::catalogue::Finish;
using velmora::catalogue::OpenCatalogue;
using velmora::catalogue::ParseCommandLine;
using velmora::catalogue::UserFolders;

// Closes the messages about mistaken arguments, which end with status 2.
const std::string kHint = "По команде «velmora --help» можно получить справку.\n";
// The first value stands for XDG_DATA_HOME, the second for HOME.
const UserFolders kFolders{"/data", "/home/ann"};

struct OpenCase {
  std::vector<std::string> args;
  UserFolders folders;
  fs::path file;
  bool userCatalogue;
};

TEST(CommandLine, OpensTheNamedOrTheUsersCatalogue) {
  // Without arguments the file is items.mdb in the working directory. A single dash is an ordinary
  // file name, and after `--` even «--help» is one. With --user-catalogue the data folder comes
  // first, so /data gives /data/velmora/items.mdb; .local/share under the home folder is used when
  // it is empty or relative.
  const std::vector<OpenCase> cases = {
      {{}, kFolders, "items.mdb", false},
      {{"notes.mdb"}, kFolders, "notes.mdb", false},
      {{"/srv/каталог/items.mdb"}, kFolders, "/srv/каталог/items.mdb", false},
      {{"-"}, kFolders, "-", false},
      {{"--", "-odd.mdb"}, kFolders, "-odd.mdb", false},
      {{"--", "--help"}, kFolders, "--help", false},
      {{"--user-catalogue"}, kFolders, "/data/velmora/items.mdb", true},
      {{"--user-catalogue"}, {"", "/home/ann"}, "/home/ann/.local/share/velmora/items.mdb", true},
      // The XDG rules ignore a relative XDG_DATA_HOME.
      {{"--user-catalogue"},
       {"data", "/home/ann"},
       "/home/ann/.local/share/velmora/items.mdb",
       true},
      {{"--user-catalogue"}, {"/data", ""}, "/data/velmora/items.mdb", true},
  };
  for (const OpenCase& c : cases) {
    const auto launch = ParseCommandLine(c.args, c.folders);
    // get_if gives null when the variant holds the other answer, and the assertion then ends the
    // test before `open` is used.
    const auto* open = std::get_if<OpenCatalogue>(&launch);
    ASSERT_NE(open, nullptr) << ::testing::PrintToString(c.args);
    EXPECT_EQ(open->file, c.file) << ::testing::PrintToString(c.args);
    EXPECT_EQ(open->userCatalogue, c.userCatalogue) << ::testing::PrintToString(c.args);
  }
}

struct FinishCase {
  std::vector<std::string> args;
  UserFolders folders;
  std::string text;  // the whole text, or its start for help and version
  int status;
};

TEST(CommandLine, AnswersHelpVersionAndMistakes) {
  const std::string version = std::string("velmora ") + velmora::kVersion + "\n";
  // The first argument that settles the matter wins: «--help --bogus» gives help and status 0,
  // «--bogus --help» the error and status 2. Missing user folders are no mistake in the arguments,
  // so that case ends with 1 and has no hint.
  const std::vector<FinishCase> cases = {
      {{"--help"}, kFolders, "Использование: velmora [ПАРАМЕТР]... [ФАЙЛ]\n", 0},
      {{"-h"}, kFolders, "Использование: velmora", 0},
      {{"notes.mdb", "--help"}, kFolders, "Использование: velmora", 0},
      {{"--help", "--bogus"}, kFolders, "Использование: velmora", 0},
      {{"--version"}, kFolders, version, 0},
      {{"--user-catalogue", "--version"}, kFolders, version, 0},
      {{"--bogus"}, kFolders, "velmora: неизвестный параметр «--bogus»\n" + kHint, 2},
      {{"--bogus", "--help"}, kFolders, "velmora: неизвестный параметр «--bogus»\n" + kHint, 2},
      {{"-x"}, kFolders, "velmora: неизвестный параметр «-x»\n" + kHint, 2},
      {{"--user-catalogue=x"},
       kFolders,
       "velmora: неизвестный параметр «--user-catalogue=x»\n" + kHint,
       2},
      {{"a.mdb", "b.mdb"},
       kFolders,
       "velmora: лишний аргумент «b.mdb»: можно открыть только один каталог\n" + kHint,
       2},
      {{"--user-catalogue", "a.mdb"},
       kFolders,
       "velmora: укажите либо ФАЙЛ, либо --user-catalogue\n" + kHint,
       2},
      {{""}, kFolders, "velmora: пустое имя файла каталога\n" + kHint, 2},
      {{"--user-catalogue"},
       {"", ""},
       "velmora: не найти папку данных пользователя: не заданы ни XDG_DATA_HOME, ни HOME\n",
       1},
  };
  for (const FinishCase& c : cases) {
    const auto launch = ParseCommandLine(c.args, c.folders);
    const auto* finish = std::get_if<Finish>(&launch);
    ASSERT_NE(finish, nullptr) << ::testing::PrintToString(c.args);
    EXPECT_EQ(finish->status, c.status) << ::testing::PrintToString(c.args);
    // Help and version texts go on after the part listed, so just their start is compared; errors
    // must match to the last character.
    if (c.status == 0) {
      EXPECT_TRUE(finish->text.starts_with(c.text)) << finish->text;
    } else {
      EXPECT_EQ(finish->text, c.text);
    }
  }
}

class CatalogueFolder : public ::testing::Test {
 protected:
  fs::path Root() const { return dir_.path().toStdString(); }

  static unsigned Mode(const fs::path& path) {
    struct stat st {};
    // A missing path throws and fails the test, so it cannot pass for a folder with mode 0.
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no " + path.string());
    // Masks off the file type, which st_mode holds beside the permissions.
    return st.st_mode & 0777U;
  }

 private:
  QTemporaryDir dir_;
};

TEST_F(CatalogueFolder, CreatesTheMissingFoldersPrivateAndLeavesOthersAlone) {
  fs::create_directory(Root() / "share");
  // Set outright because a new folder's mode depends on the umask: under 077 it would start as
  // 0700, and the check for 0755 below would fail.
  fs::permissions(Root() / "share", fs::perms(0755));
  CreateCatalogueFolder(Root() / "share/velmora/deep/items.mdb");
  EXPECT_EQ(Mode(Root() / "share"), 0755U);
  // Folders made on the way are for their owner alone, at every depth the path needs.
  EXPECT_EQ(Mode(Root() / "share/velmora"), 0700U);
  EXPECT_EQ(Mode(Root() / "share/velmora/deep"), 0700U);
  // The call prepares the way to the file but does not create the file.
  EXPECT_FALSE(fs::exists(Root() / "share/velmora/deep/items.mdb"));

  CreateCatalogueFolder(Root() / "share/velmora/deep/items.mdb");  // again: nothing to do
  CreateCatalogueFolder("items.mdb");                              // the working directory
}

TEST_F(CatalogueFolder, FailsWhereAFileStandsInTheWay) {
  std::ofstream(Root() / "velmora") << "not a folder";
  EXPECT_THROW(CreateCatalogueFolder(Root() / "velmora/items.mdb"), std::runtime_error);
  // The obstacle may also stand higher up, where the missing folder «sub» would have to be created
  // inside a file.
  EXPECT_THROW(CreateCatalogueFolder(Root() / "velmora/sub/items.mdb"), std::runtime_error);
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& file) {
  std::ostringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

// Runs the built program with no display at all: the answers must not need one.
Outcome RunVelmora(const std::string& args) {
  // Holds the captured output. The files are read while the return value is built, before the
  // directory is removed.
  const QTemporaryDir scratch;
  const fs::path out = scratch.filePath("out").toStdString();
  const fs::path err = scratch.filePath("err").toStdString();
  // `args` is left unquoted, so the shell splits it into words. `env -u` takes the display
  // variables away from this one run, and the empty input keeps it from waiting for a terminal.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                              std::string(VELMORA_BINARY) + "' " + args + " >'" + out.string() +
                              "' 2>'" + err.string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  // std::system gives a wait status, not the exit code, so it has to be unpacked. Anything but a
  // normal exit becomes -1, which matches no expected status.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(out), ReadAll(err)};
}

TEST(VelmoraProgram, AnswersTheCommandLineWithoutADisplay) {
  const Outcome help = RunVelmora("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Использование: velmora [ПАРАМЕТР]... [ФАЙЛ]\n")) << help.out;
  EXPECT_NE(help.out.find("--user-catalogue"), std::string::npos);
  // Requested answers go to standard output and leave the error stream empty; for mistakes it is
  // the other way round.
  EXPECT_EQ(help.err, "");

  const Outcome version = RunVelmora("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with(std::string("velmora ") + velmora::kVersion + "\n"))
      << version.out;
  EXPECT_NE(version.out.find("GPL-3.0-or-later"), std::string::npos);
  EXPECT_EQ(version.err, "");

  const Outcome bad = RunVelmora("--bogus");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "velmora: неизвестный параметр «--bogus»\n" + kHint);

  // Reaches the program as two arguments, and the second name is the one reported.
  const Outcome two = RunVelmora("a.mdb b.mdb");
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.out, "");
  EXPECT_NE(two.err.find("лишний аргумент «b.mdb»"), std::string::npos) << two.err;
}

}  // namespace

/*
 * Exercises the reading and rewriting of the backup settings file, and the rules that turn those
 * settings into a folder. Each fixture test works in its own temporary directory: it writes raw
 * text or applies a change, then loads the file and compares the whole settings value and the
 * notices. The load tests expect a value that cannot be used to fall back to its default with a
 * notice, while the change test expects a file that does not parse to stay byte for byte. The last
 * test is plain path arithmetic, plus a symlink and an overlong name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/FileCare.h"
#include "table/BackupSettings.h"
#include "table/tests/CareTest.h"

namespace velmora::table {
namespace {

namespace fs = std::filesystem;
using enum BackupSlot;

class BackupSettingsTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return dir_.path().toStdString(); }
  fs::path File() const { return Dir() / "velmora" / "velmora.conf"; }

  // Binary mode with truncation puts down exactly the given bytes, so each case fully replaces the
  // text of the one before.
  void Write(const std::string& text) const {
    fs::create_directories(File().parent_path());
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << text;
  }

 private:
  QTemporaryDir dir_;
};

TEST_F(BackupSettingsTest, ReadsTheFileAndTakesTheDefaultForWhatItCannotTake) {
  const BackupSettings defaults;
  struct Case {
    std::string text;
    bool enabled;
    fs::path folder;
    std::vector<BackupSlot> keep;
    // What each notice says, in order.
    std::vector<std::string> notices;
  };
  // The first case shows that keep ignores letter case and spaces and comes back in slot order:
  // "Monthly , daily" gives Daily, then Monthly. A comma in folder needs quotes; without them "a,
  // b" is refused and the default "backups" is used. Notices have an order of their own: colour
  // stands last in the text, yet its notice comes first.
  const std::vector<Case> cases = {
      {"[backups]\nenabled=false\nfolder=/srv/копии\nkeep=Monthly , daily\n",
       false,
       "/srv/копии",
       {Daily, Monthly},
       {}},
      {"[backups]\nenabled = no\nfolder=\"старые, новые\"\nkeep=weekly\n",
       false,
       "старые, новые",
       {Weekly},
       {}},
      {"[backups]\nfolder=~/копии\n", true, fs::path(UserHome()) / "копии", defaults.keep, {}},
      {"[backups\nenabled=false\n", true, "backups", defaults.keep, {"не разобран"}},
      {"[backups]\nenabled=maybe\nfolder=a, b\nkeep=hourly\ncolour=red\n",
       true,
       "backups",
       defaults.keep,
       {"неизвестный параметр [backups] colour", "enabled = maybe: нужно true или false",
        "folder = a, b: путь с запятой", "keep = hourly: нужны daily, weekly или monthly"}},
      {"[backups]\nkeep=\nfolder=\n", true, "backups", defaults.keep, {"folder = ", "keep = "}},
  };
  for (const Case& c : cases) {
    Write(c.text);
    const LoadedSettings loaded = LoadSettings(File());
    // The source path is part of the comparison, so it must be filled in even when the text could
    // not be parsed.
    EXPECT_EQ(loaded.backups, (BackupSettings{c.enabled, c.folder, c.keep, File()})) << c.text;
    // Must be fatal: the loop below indexes both lists by the expected count.
    ASSERT_EQ(loaded.notices.size(), c.notices.size()) << c.text;
    for (std::size_t i = 0; i < c.notices.size(); ++i) {
      EXPECT_TRUE(loaded.notices[i].starts_with("В файле настроек «" + File().string() + "»") ||
                  loaded.notices[i].starts_with("Файл настроек «" + File().string() + "»"))
          << loaded.notices[i];
      EXPECT_NE(loaded.notices[i].find(c.notices[i]), std::string::npos) << loaded.notices[i];
    }
  }
  // An absent file is an ordinary state: defaults, no notice, and the source still names the path.
  fs::remove(File());
  const LoadedSettings missing = LoadSettings(File());
  EXPECT_EQ(missing.backups, (BackupSettings{true, "backups", defaults.keep, File()}));
  EXPECT_TRUE(missing.notices.empty());
}

TEST_F(BackupSettingsTest, AChangeKeepsTheOtherSettingsAndAFileThatCannotBeReadIsNotRewritten) {
  SettingsChange first;
  first.enabled = false;
  // The comma makes this a round-trip check, since the value is read back only if it was written
  // in quotes.
  first.folder = "/srv/копии, старые";
  ChangeSettings(File(), first);
  struct stat folder {};
  // Nothing has called Write yet, so this folder was made by ChangeSettings, and its mode must
  // admit the owner alone.
  ASSERT_EQ(::stat(File().parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  SettingsChange second;
  // Only keep is set here; enabled and folder must survive from the first change.
  second.keep = std::vector{Daily, Weekly};
  ChangeSettings(File(), second);
  const LoadedSettings loaded = LoadSettings(File());
  EXPECT_EQ(loaded.backups, (BackupSettings{false, "/srv/копии, старые", {Daily, Weekly}, File()}));
  EXPECT_TRUE(loaded.notices.empty());

  // The unclosed bracket makes the text unparsable, and the note is what a rewrite from defaults
  // would lose.
  const std::string broken = "[backups\nenabled=false\n; the user's own note\n";
  Write(broken);
  EXPECT_THROW(ChangeSettings(File(), first), db::CatalogueError);
  EXPECT_EQ(testing::BytesOf(File()), broken);
}

TEST(BackupPlaces, SettingsFileAndBackupFolderFollowTheXdgRulesAndNeverMixTwoCatalogues) {
  EXPECT_EQ(SettingsFile("/x/config", "/home/u"), fs::path("/x/config/velmora/velmora.conf"));
  // A relative configuration directory is treated like an empty one: both fall back to .config
  // under the home directory. With no home either, the result is an empty path.
  EXPECT_EQ(SettingsFile("relative", "/home/u"), fs::path("/home/u/.config/velmora/velmora.conf"));
  EXPECT_EQ(SettingsFile("", "/home/u"), fs::path("/home/u/.config/velmora/velmora.conf"));
  EXPECT_EQ(SettingsFile("", ""), fs::path());

  const QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  fs::create_directories(root / "one");
  fs::create_directories(root / "two");
  fs::create_directory_symlink(root / "one", root / "link");
  EXPECT_EQ(BackupFolder(root / "one/items.mdb"), root / "one/backups");
  BackupSettings beside;
  beside.folder = "../копии/";
  // A relative folder is resolved against the catalogue's own folder and normalised: one/../копии/
  // becomes копии/, trailing slash kept.
  EXPECT_EQ(BackupFolder(root / "one/items.mdb", beside), root / "копии/");

  BackupSettings elsewhere;
  elsewhere.folder = root / "all";
  const fs::path one = BackupFolder(root / "one/items.mdb", elsewhere);
  EXPECT_EQ(one.parent_path(), root / "all");
  EXPECT_TRUE(one.filename().string().starts_with("items-")) << one;
  // In a shared folder each catalogue gets a subfolder: its stem, a dash and 8 more characters.
  // Two files named items.mdb in different folders must differ, while one file reached through a
  // symlink must give the same name.
  EXPECT_EQ(one.filename().string().size(), std::string("items-").size() + 8) << one;
  EXPECT_NE(BackupFolder(root / "two/items.mdb", elsewhere), one);
  EXPECT_EQ(BackupFolder(root / "link/items.mdb", elsewhere), one);

  // A catalogue of 127 Cyrillic letters: its folder's name is cut on a letter.
  std::string longName;
  // Each letter takes two bytes in UTF-8, so the stem is 254 bytes. A name of at most 255 bytes
  // leaves 255 - 9 = 246 for it once the dash and 8 characters are counted, which is 123 whole
  // letters.
  for (int i = 0; i < 127; ++i) longName += "ж";
  const std::string folderName =
      BackupFolder(root / (longName + ".mdb"), elsewhere).filename().string();
  EXPECT_LE(folderName.size(), 255u);
  EXPECT_TRUE(folderName.starts_with(longName.substr(0, 246))) << folderName;
  EXPECT_EQ(folderName[246], '-') << folderName;
}

}  // namespace
}  // namespace velmora::table

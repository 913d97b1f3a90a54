/*
 * Checks the work that StartCatalogueCare() does once the window is up: finding damage and
 * restoring from the backup, clearing abandoned parts, making the start-up backup and adding the
 * titles index. Each test prepares the catalogue on disk, calls Start() and then
 * StartCatalogueCare(), and keeps processing events until the result can be seen or 20 seconds
 * have passed. The event loop has to run, because the outcome arrives after the call has returned.
 * Results are read from the prompts, the status bar, the folder or a second connection to the
 * catalogue.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/tests/CatalogueWindowTest.h"
#include "platform/engine/Connection.h"
#include "table/Backups.h"
#include "table/ListOrder.h"
#include "table/PendingParts.h"
#include "table/tests/CareTest.h"

namespace {

using velmora::testing::PromptKind;
namespace fs = std::filesystem;

// Garbles one page in the middle of the file, as a failing disk would.
void DamageMiddlePage(const fs::path& file) {
  // Whole pages are counted from 0: a file of 100 pages of 4096 bytes gives page 50, which starts
  // at byte 204800.
  const std::uint64_t pageSize = velmora::testing::PageSizeOf(file);
  const std::uint64_t page = fs::file_size(file) / pageSize / 2;
  // Opened for reading and writing together, since opening for output alone would cut the file to
  // nothing before the seek.
  std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
  bytes.seekp(static_cast<std::streamoff>(page * pageSize));
  bytes << std::string(pageSize, '\x5A');
}

TEST_F(CatalogueWindowTest, ADamagedCatalogueIsFoundAfterTheWindowShowsAndRestoredFromItsBackup) {
  // 300 texts of 300 two-byte letters come to 180,000 bytes, which puts the middle page well
  // behind the start of the file.
  for (int i = 0; i < 300; ++i) AddArticle(QStringLiteral("Статья %1").arg(i), QString(300, u'ж'));
  // The backup has to be made before the damage, since it is the copy the restore relies on.
  ASSERT_EQ(velmora::table::CatalogueBackup(CataloguePath()).MakeStartBackup().outcome,
            velmora::table::BackupOutcome::Made);
  DamageMiddlePage(CataloguePath());

  prompts.confirmAnswers = {true};
  Start();
  Form1().StartCatalogueCare();
  QElapsedTimer waited;
  waited.start();
  // An error ends the wait too, so a failed restore shows at once and not after 20 seconds.
  while (prompts.Count(PromptKind::Message) == 0 && prompts.Count(PromptKind::Error) == 0 &&
         waited.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  const QStringList questions = prompts.Texts(PromptKind::Confirm);
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains(QStringLiteral("повреждён"))) << questions[0].toStdString();
  const QStringList messages = prompts.Texts(PromptKind::Message);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Каталог восстановлен")));

  EXPECT_EQ(Form1().ADOQuery1->RecordCount(), 300);
  // The lists come back as they were: id and title, the long columns hidden.
  for (const velmora::ui::DBGrid* grid : {Form1().DBGrid1, Form1().DBGrid2}) {
    // More than two columns must exist, or the loop over the hidden ones would check nothing.
    ASSERT_GT(grid->ColumnCount(), 2);
    EXPECT_FALSE(grid->isColumnHidden(0));
    EXPECT_FALSE(grid->isColumnHidden(1));
    for (int column = 2; column < grid->ColumnCount(); ++column) {
      EXPECT_TRUE(grid->isColumnHidden(column))
          << grid->objectName().toStdString() << " " << column;
    }
  }
  // The damaged file is set aside under a name with this prefix and not thrown away.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(Directory())) {
    if (entry.path().filename().string().starts_with("items-damaged-")) ++kept;
  }
  EXPECT_GE(kept, 1);
}

// Bytes made up on the spot, for parts nobody will take.
class Filler final : public velmora::package::ByteSource {
 public:
  std::uint64_t Size() const override { return 100000; }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    // The last read is cut to what remains: at offset 98304, 1696 of 4096 bytes are left. The
    // offset must not lie beyond Size(), as the subtraction is unsigned.
    const std::size_t count = std::min<std::uint64_t>(n, Size() - offset);
    std::fill_n(into, count, 'p');
    return static_cast<std::int64_t>(count);
  }
};

qint64 PartCount(const fs::path& catalogue) {
  // A fresh connection for each count sees what other connections have committed by then. The -1
  // for a missing row cannot pass for an empty table.
  velmora::db::Connection connection(catalogue);
  const velmora::db::CursorPtr count = connection.Prepare("SELECT count(*) FROM package_parts");
  return count->Step() ? count->Int(0) : -1;
}

TEST_F(CatalogueWindowTest, PartsLeftPendingByAnEarlierRunAreRemovedAfterTheWindowShows) {
  AddArticle(QStringLiteral("Статья"), QStringLiteral("Текст"));
  {
    // The source is declared first, so it outlives the object that reads from it.
    Filler bytes;
    velmora::table::PendingParts abandoned(CataloguePath(), bytes, 4096, nullptr);
  }
  // 100000 bytes in parts of 4096 make 24 full parts and one of 1696, so 25. They are still stored
  // after the object that wrote them is gone.
  ASSERT_EQ(PartCount(CataloguePath()), 25);

  Start();
  Form1().StartCatalogueCare();
  QElapsedTimer waited;
  waited.start();
  while (PartCount(CataloguePath()) > 0 && waited.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(PartCount(CataloguePath()), 0);
  // The clearing takes the abandoned parts and leaves the article.
  EXPECT_EQ(Form1().ADOQuery1->RecordCount(), 1);
}

// The settings of a settings file holding `text`.
velmora::table::LoadedSettings SettingsOf(const fs::path& file, const std::string& text) {
  // The temporary stream closes with this statement, so LoadSettings() reads the whole text.
  std::ofstream(file, std::ios::binary) << text;
  return velmora::table::LoadSettings(file);
}

TEST_F(CatalogueWindowTest, TheStartUpBackupFollowsTheSettingsAndTheStatusBarSaysWhatWasSkipped) {
  AddArticle(QStringLiteral("Статья"), QStringLiteral("Текст"));
  const QTemporaryDir elsewhere;
  const fs::path settingsFile = Directory() / "velmora.conf";
  const auto moved = SettingsOf(
      settingsFile, "[backups]\nkeep=daily\nfolder=" + elsewhere.path().toStdString() + "\n");
  ASSERT_TRUE(moved.notices.empty());
  // The folder follows from the loaded settings and the file name from keep=daily.
  const fs::path copy =
      velmora::table::BackupFolder(CataloguePath(), moved.backups) / "items-daily.mdb";
  Start();
  Form1().StartCatalogueCare(moved);
  QElapsedTimer waited;
  waited.start();
  while (!fs::exists(copy) && waited.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_TRUE(fs::exists(copy));
  // Without settings BackupFolder() names the default place, which must stay unused when the
  // settings point elsewhere.
  EXPECT_FALSE(fs::exists(velmora::table::BackupFolder(CataloguePath())));

  // This text yields one notice, and enabled=false is obeyed all the same.
  const auto off = SettingsOf(settingsFile, "[backups]\nenabled=false\nkeep=hourly\n");
  ASSERT_EQ(off.notices.size(), 1u);
  // arg() applies to the second literal alone, before the joining, so a percent sign in the notice
  // or its path is left as it is.
  const QString said = QString::fromStdString(off.notices.front()) + u' ' +
                       QStringLiteral("Резервные копии каталога выключены в настройках «%1».")
                           .arg(QString::fromStdString(settingsFile.string()));
  AddArticle(QStringLiteral("Ещё одна"), QStringLiteral("Текст"));
  // Taken after the catalogue has changed and before the second start; a backup made in spite of
  // the settings would move this time.
  const auto before = fs::last_write_time(copy);
  Start();
  Form1().StartCatalogueCare(off);
  waited.restart();
  while (Form1().statusBar()->currentMessage() != said && waited.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // Still there once the check and the index are done.
  waited.restart();
  while (waited.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(Form1().statusBar()->currentMessage(), said);
  EXPECT_EQ(fs::last_write_time(copy), before);
  EXPECT_FALSE(fs::exists(velmora::table::BackupFolder(CataloguePath())));
  EXPECT_EQ(prompts.Count(PromptKind::Message), 0);
}

class OlderCatalogueCareTest : public CatalogueWindowTest,
                               public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks the backend, so the test runs once on a file and once on the server.
  bool UsesServer() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Backends, OlderCatalogueCareTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& backend) {
                           return backend.param ? "Server" : "File";
                         });

TEST_P(OlderCatalogueCareTest, ACatalogueMadeBeforeTheTitlesOrderGetsItsIndexAfterTheWindowShows) {
  AddArticle(QStringLiteral("Ель"));
  AddArticle(QStringLiteral("ёлка"));
  // The articles stay, and what goes is the order that HasTitleOrder() looks for below.
  DropTitleOrder();
  Start();
  Form1().DBGrid1TitleClick(QString::fromUtf8(velmora::table::kTitleField));
  // By code point «Ель» would come first, as Е is U+0415 and ё is U+0451. Here ё counts as е and
  // case is ignored, so к against ь in the third letter decides. The order holds before the index
  // exists.
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList({"ёлка", "Ель"}));

  Form1().StartCatalogueCare();
  velmora::db::Connection connection(CataloguePath());
  QElapsedTimer waited;
  waited.start();
  while (!velmora::table::HasTitleOrder(connection) && waited.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_TRUE(velmora::table::HasTitleOrder(connection));
  // Reads the list again, so that its query is built with the index in place.
  Form1().PageControl1Change();
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList({"ёлка", "Ель"}));
  // The name of the index is expected in the query of a file catalogue; with the server the check
  // passes whatever was sent.
  EXPECT_TRUE(Form1().ADOQuery1->SentSQL().contains(QStringLiteral("title_order")) || UsesServer());
  EXPECT_TRUE(prompts.records.empty());
}

}  // namespace

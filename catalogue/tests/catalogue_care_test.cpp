#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/tests/CatalogueWindowTest.h"
#include "table/Backups.h"

namespace {

using velmora::testing::PromptKind;
namespace fs = std::filesystem;

// Garbles one page in the middle of the file, as a failing disk would.
void DamageMiddlePage(const fs::path& file) {
  constexpr std::uintmax_t kPage = 4096;
  const std::uintmax_t page = fs::file_size(file) / kPage / 2;
  std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
  bytes.seekp(static_cast<std::streamoff>(page * kPage));
  bytes << std::string(kPage, '\x5A');
}

TEST_F(CatalogueWindowTest, ADamagedCatalogueIsFoundAfterTheWindowShowsAndRestoredFromItsBackup) {
  for (int i = 0; i < 300; ++i) AddArticle(QStringLiteral("Статья %1").arg(i), QString(300, u'ж'));
  ASSERT_EQ(velmora::catalogue::CatalogueBackup(CataloguePath()).MakeStartBackup().outcome,
            velmora::catalogue::BackupOutcome::Made);
  DamageMiddlePage(CataloguePath());

  prompts.confirmAnswers = {true};
  Start();
  Form1().StartCatalogueCare();
  QElapsedTimer waited;
  waited.start();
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
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(Directory())) {
    if (entry.path().filename().string().starts_with("items-damaged-")) ++kept;
  }
  EXPECT_GE(kept, 1);
}

}  // namespace

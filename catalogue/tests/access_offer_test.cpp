/*
 * Starts the catalogue window on a folder whose items.mdb is a copy of an Access sample and checks
 * the offer to take its articles over. The offer comes up during Start(), so a test queues its
 * answer in prompts first and reads the recorded texts afterwards. Declined or failed, the import
 * must leave the folder as it was, which ExpectUnchanged() checks against the bytes read in SetUp.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "catalogue/tests/CatalogueWindowTest.h"

namespace {

namespace fs = std::filesystem;
using velmora::testing::PromptKind;

const fs::path kFixtures = VELMORA_JET_FIXTURES;

std::string FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The working directory holds an Access file as items.mdb: the catalogue of the Windows version.
class AccessOfferTest : public CatalogueWindowTest {
 protected:
  // Leaves the name items.mdb free for the sample, since copy_file without options fails when the
  // target exists.
  bool StartsWithCatalogue() const override { return false; }
  void SetUp() override {
    CatalogueWindowTest::SetUp();
    if (!fs::is_directory(kFixtures)) GTEST_SKIP() << "no Jet test files in " << kFixtures;
    fs::copy_file(kFixtures / "nwind.mdb", CataloguePath());
    // Read before any window opens, so this is the state the program found.
    before_ = FileBytes(CataloguePath());
  }
  // Nothing changed: the Access file alone, byte for byte.
  void ExpectUnchanged() {
    // The windows go first, so the folder is seen after the program has let go of it.
    TearDownWindows();
    EXPECT_EQ(FileBytes(CataloguePath()), before_);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Directory())) {
      names.push_back(entry.path().filename().string());
    }
    // The exact list also catches a leftover working file or a renamed original.
    EXPECT_EQ(names, std::vector<std::string>{"items.mdb"});
  }

  std::string before_;
};

TEST_F(AccessOfferTest, TheOfferSaysWhatTheFileIsAndNoChangesNothing) {
  prompts.confirmAnswers = {false};
  Start();
  ASSERT_EQ(prompts.Count(PromptKind::Confirm), 1);
  const QString question = prompts.Texts(PromptKind::Confirm)[0];
  EXPECT_TRUE(question.contains("прежней версии Velmora для Windows")) << question.toStdString();
  EXPECT_TRUE(question.contains("Microsoft Access"));
  EXPECT_TRUE(question.contains("items.mdb.access"));
  ASSERT_GE(prompts.Count(PromptKind::Message), 1);
  const QString later = prompts.Texts(PromptKind::Message)[0];
  EXPECT_TRUE(later.contains("velmora-catalogue import-access items.mdb")) << later.toStdString();
  EXPECT_TRUE(later.contains("не изменён"));
  ExpectUnchanged();
}

TEST_F(AccessOfferTest, AFileWithoutTheArticleTableIsRefusedNamingItAndTheCause) {
  prompts.confirmAnswers = {true};
  Start();
  ASSERT_GE(prompts.Count(PromptKind::Error), 1);
  EXPECT_EQ(prompts.Texts(PromptKind::Error)[0],
            QStringLiteral("Статьи не перенесены: В файле «items.mdb» нет таблицы «table»"));
  EXPECT_FALSE(Form1().ADOQuery1->Active());
  ExpectUnchanged();
}

TEST_F(AccessOfferTest, ATakenNameForTheAccessFileIsRefusedBeforeAnythingHappens) {
  std::ofstream(Directory() / "items.mdb.access") << "mine";
  prompts.confirmAnswers = {true};
  Start();
  ASSERT_GE(prompts.Count(PromptKind::Error), 1);
  EXPECT_TRUE(prompts.Texts(PromptKind::Error)[0].contains("«items.mdb.access» уже есть"))
      << prompts.Texts(PromptKind::Error)[0].toStdString();
  EXPECT_EQ(FileBytes(Directory() / "items.mdb.access"), "mine");
  // The blocking file has kept its content; it goes now because ExpectUnchanged() accepts
  // items.mdb alone.
  fs::remove(Directory() / "items.mdb.access");
  ExpectUnchanged();
}

}  // namespace

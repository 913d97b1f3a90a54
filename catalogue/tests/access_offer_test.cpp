/*
 * Starts the real catalogue window on a working directory where items.mdb is a Jet database, and
 * checks the offer to bring its articles over. SetUp() copies the sample file in, a test may swap
 * its bytes or put another file beside it, and the answer to the question is queued before
 * Start(), because the question has already been asked when Start() returns. The recorded prompts
 * then show what the user was told. Every test here ends in a refusal or a cancel, so each
 * finishes with ExpectUnchanged(), which compares the file with before_.
 */
#include <gtest/gtest.h>

#include <QProgressDialog>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "access/tests/HostileFiles.h"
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
  // copy_file without options fails when its target exists, so no catalogue may stand at this path
  // before SetUp() copies the sample there.
  bool StartsWithCatalogue() const override { return false; }
  void SetUp() override {
    CatalogueWindowTest::SetUp();
    fs::copy_file(kFixtures / "nwind.mdb", CataloguePath());
    before_ = FileBytes(CataloguePath());
  }
  // Nothing changed: the Access file alone, byte for byte.
  void ExpectUnchanged() {
    // The windows close first, so whatever they write or delete on closing is part of the
    // comparison.
    TearDownWindows();
    EXPECT_EQ(FileBytes(CataloguePath()), before_);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Directory())) {
      names.push_back(entry.path().filename().string());
    }
    // One expected name makes the order of the listing irrelevant; a half-made catalogue or a
    // renamed copy left behind fails here.
    EXPECT_EQ(names, std::vector<std::string>{"items.mdb"});
  }

  // The Access file is `bytes` instead.
  void Replace(const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a window opens it.
    std::ofstream(CataloguePath(), std::ios::binary | std::ios::trunc) << bytes;
    before_ = bytes;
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
  // The sample database has no table of that name, so the import stops after the yes; the text
  // joins the refusal and its cause.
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
  // Removed before the final check, which accepts items.mdb as the sole name in the directory.
  fs::remove(Directory() / "items.mdb.access");
  ExpectUnchanged();
}

// Files that make mdbtools' library loop, swell, flood its messages or crash: the window says
// so, changes nothing and goes on.
TEST_F(AccessOfferTest, AFileThatTakesItsReaderDownIsRefusedAndTheWindowGoesOn) {
  for (const velmora::testing::HostileFile& hostile : velmora::testing::HostileFiles()) {
    SCOPED_TRACE(hostile.what);
    Replace(hostile.bytes);
    // Prompts pile up over the rounds. With 2 errors recorded so far, this round must bring a
    // third, read below at index 2.
    const int errors = prompts.Count(PromptKind::Error);
    prompts.confirmAnswers = {true};
    Start();
    ASSERT_GT(prompts.Count(PromptKind::Error), errors);
    const QString error = prompts.Texts(PromptKind::Error)[errors];
    EXPECT_TRUE(error.startsWith(QStringLiteral(
        "Статьи не перенесены: Файл «items.mdb» не прочитан: файл повреждён или не является "
        "базой Access (")))
        << error.toStdString();
    EXPECT_TRUE(Form1().isVisible());
    ExpectUnchanged();
  }
}

// While the reader is held up in a loop of the file, the progress offers "Отмена", which ends
// the reading at once.
TEST_F(AccessOfferTest, CancelStopsAReaderThatIsHeldUp) {
  Replace(velmora::testing::LoopedLongValues(FileBytes(CataloguePath())));
  QString cancelText;
  int looks = 0;
  QTimer look;
  // Start() does not return while the import runs, so the look at the dialog comes from a timer
  // that fires inside it.
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* progress = qobject_cast<QProgressDialog*>(widget);
      if (progress == nullptr || progress->objectName() != "AccessImportProgress") continue;
      if (auto* cancel = progress->findChild<QPushButton*>()) cancelText = cancel->text();
      // The tenth sighting, some 200 ms in at 20 ms a look, cancels; by then the button's text has
      // been read. Testing for equality cancels once even if the dialog lingers.
      if (++looks == 10) progress->cancel();
    }
  });
  look.start(20);
  prompts.confirmAnswers = {true};
  Start();
  look.stop();
  EXPECT_EQ(cancelText, QStringLiteral("Отмена"));
  // A cancel is the user's choice and must not be reported as a failed import as well.
  for (const QString& error : prompts.Texts(PromptKind::Error)) {
    EXPECT_FALSE(error.startsWith(QStringLiteral("Статьи не перенесены"))) << error.toStdString();
  }
  EXPECT_TRUE(prompts.Texts(PromptKind::Message)
                  .contains(QStringLiteral("Перенос статей прерван: каталог не изменён")))
      << prompts.Texts(PromptKind::Message).join(u'\n').toStdString();
  ExpectUnchanged();
}

}  // namespace

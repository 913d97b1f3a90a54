/*
 * Drives the attach dialog and its directory picker through the widgets of the real windows and
 * checks what ends up in the preview, the edited row and the package. Answers to prompts are
 * queued beforehand, and zero-delay timers act inside modal loops, so both must be set up before
 * the click that needs them. The fixture leaves the row in edit state with an empty source list.
 * Results are read at two levels: PendingFile shows the article as the windows have it, while
 * StoredRow reads the catalogue over a connection of its own.
 */
#include <QFile>
#include <QFontDatabase>
#include <QSignalSpy>
#include <QTest>

#include "attach/tests/AttachTest.h"
#include "platform/ui/Colors.h"

namespace velmora::attach::testing {
namespace {

using velmora::testing::PromptKind;

QString Native(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

TEST_F(AttachTest, DialogsHaveTheirControlsAndLooks) {
  const TForm3& form = Form3();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Засунуть В базу"));
  EXPECT_EQ(form.ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(form.ListBox1->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
  EXPECT_EQ(form.ListBox2->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
  EXPECT_EQ(velmora::ui::ControlColor(form.ListBox2), velmora::ui::ButtonFaceColor());
  // The form has not been shown here, so isVisible would be false for any child. isVisibleTo asks
  // whether the button would appear once the form does.
  EXPECT_FALSE(form.Button6->isVisibleTo(&form));
  // The lookup goes by object name, so a control that exists as a member but was never given its
  // name fails here.
  for (const char* name : {"Button1", "Button2", "Button3", "Button4", "Button5", "ListBox1",
                           "ListBox2", "Label4", "ProgressBar1"}) {
    EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_EQ(Form4().windowTitle(), QStringLiteral("Указать директорию"));
  // Equal minimum and maximum sizes mean the user cannot resize the picker.
  EXPECT_EQ(Form4().minimumSize(), Form4().maximumSize());
  EXPECT_EQ(Form4().DirectoryListBox1->Directory(), QDir::currentPath());
  EXPECT_EQ(Form4().Label1->text(), QDir::currentPath());
}

TEST_F(AttachTest, OpeningFromTheArticleWindowStartsEmpty) {
  WriteFile(Directory() / "tree" / "a.txt", "a");
  // The dialog is filled first, so that the zeros checked later prove a reset on opening and not
  // merely an untouched list.
  Form3().AddSources({DirectorySource(Directory() / "tree")});
  Form3().Button6Click();
  ASSERT_EQ(Form3().Label4->text(), "1");

  bool opened = false;
  // Queued before Button1Click, because that call blocks in the dialog's modal loop. The click on
  // Button4 at the end is what lets it return.
  QTimer::singleShot(0, &Form3(), [&] {
    opened = QApplication::activeModalWidget() == &Form3();
    EXPECT_EQ(Form3().ListBox1->count(), 0);
    EXPECT_EQ(Form3().ListBox2->count(), 0);
    EXPECT_EQ(Form3().Label4->text(), "0");
    Form3().Button4->click();
  });
  Form2().Button1Click();
  // Without this flag the test would pass if the dialog never opened, since the checks inside the
  // timer would simply not run.
  EXPECT_TRUE(opened);
  EXPECT_FALSE(Form3().isVisible());
}

TEST_F(AttachTest, SourcesStaySortedAndTheSameSourceTwiceLeavesOne) {
  const std::filesystem::path b = Directory() / "b.txt";
  const std::filesystem::path a = Directory() / "a.txt";
  WriteFile(a, "a");
  WriteFile(b, "b");
  // One answer is used up per click on Button1. The first repeats a file within a single answer,
  // the second repeats one that is already listed, and the empty one stands for a cancelled file
  // dialog.
  prompts.fileAnswers.push_back({Native(b), Native(b)});
  prompts.fileAnswers.push_back({Native(a), Native(b)});
  prompts.fileAnswers.push_back({});
  Form3().Button1->click();
  EXPECT_EQ(Items(Form3().ListBox1), QStringList{Native(b)});
  Form3().Button1->click();
  Form3().Button1->click();  // cancelled: nothing happens
  EXPECT_EQ(Items(Form3().ListBox1), (QStringList{Native(a), Native(b)}));
  EXPECT_EQ(Preview(), (QStringList{"a.txt", "b.txt"}));

  WriteFile(Directory() / "dir" / "c.txt", "c");
  // PickDirectory arms a single timer, so it is called again for the second round. That round adds
  // a directory already in the list and must leave three items.
  for (int twice = 0; twice < 2; ++twice) {
    PickDirectory(Directory() / "dir", true);
    Form3().Button2->click();
  }
  EXPECT_EQ(Items(Form3().ListBox1),
            (QStringList{Native(a), Native(b), Native(Directory() / "dir") + "/"}));
  EXPECT_EQ(Preview(), (QStringList{"a.txt", "b.txt", "dir\\c.txt"}));
  EXPECT_EQ(Form3().Label4->text(), "3");
}

TEST_F(AttachTest, TheRootIsAddedWithADoubledSeparator) {
  // Only the picker: the attach dialog would scan the whole root.
  PickDirectory("/", true);
  // The picker appends '/' to whatever directory is chosen, even when the path already ends in
  // one: "/" becomes "//".
  EXPECT_EQ(Form4().Execute(), std::optional<std::string>("//"));
}

TEST_F(AttachTest, NestedTreesShowOneNamePerFileAndEmptyDirectoriesNothing) {
  const std::filesystem::path proj = Directory() / "proj";
  WriteFile(proj / "top.txt", "1");
  WriteFile(proj / "sub" / "mid.txt", "22");
  WriteFile(proj / "sub" / "deep" / "low.txt", "333");
  // Empty directories give no preview line but still count as scanned: proj, sub, deep, empty and
  // emptier make the five steps of the progress bar.
  std::filesystem::create_directories(proj / "empty" / "emptier");
  PickDirectory(proj, true);
  Form3().Button2->click();
  // A directory's own files come before those of its subdirectories. Sorting by full name would
  // put the two names under sub ahead of top.txt.
  EXPECT_EQ(Preview(),
            (QStringList{"proj\\top.txt", "proj\\sub\\mid.txt", "proj\\sub\\deep\\low.txt"}));
  EXPECT_EQ(Form3().Label4->text(), "3");
  // Five directories scanned: the bar stands full.
  EXPECT_EQ(Form3().ProgressBar1->maximum(), 5);
  EXPECT_EQ(Form3().ProgressBar1->value(), 5);
}

TEST_F(AttachTest, EqualNamesAreRenamedInTheListButNotInThePackage) {
  WriteFile(Directory() / "one" / "same.txt", "first");
  WriteFile(Directory() / "two" / "same.txt", "second");
  WriteFile(Directory() / "two" / "other.txt", "");
  // Given out of order on purpose. Sorted by path they become one/same.txt, two/other.txt,
  // two/same.txt, so the last is the one whose name is already taken and gets the prefix.
  prompts.fileAnswers.push_back({Native(Directory() / "two" / "same.txt"),
                                 Native(Directory() / "one" / "same.txt"),
                                 Native(Directory() / "two" / "other.txt")});
  Form3().Button1->click();
  EXPECT_EQ(Preview(), (QStringList{"same.txt", "other.txt", "File_2_same.txt"}));

  Form3().Button3->click();
  // The article starts without names, so there is nothing to replace and no question is asked.
  EXPECT_EQ(prompts.Count(PromptKind::Confirm), 0);
  EXPECT_EQ(Form3().result(), QDialog::Accepted);
  EXPECT_EQ(Form2().DBMemo2->Text(), "same.txt\r\nother.txt\r\nFile_2_same.txt\r\n");
  // The package keeps same.txt twice. Names in the list and entries in the package correspond by
  // position, not by text.
  EXPECT_EQ(Entries(PendingFile()),
            (std::vector<Entry>{{"same.txt", "first"}, {"other.txt", ""}, {"same.txt", "second"}}));
}

class AttachToArticleWithNames : public AttachTest {
 protected:
  // Set in the constructor because SetUp reads names_ when it prepares the row, before the windows
  // open. A name here also gives the row a two-byte old package.
  AttachToArticleWithNames() { names_ = QStringLiteral("old.txt"); }
  QString Question() const {
    return QStringLiteral(
        "Вы уверены что хотите заменить файлы уже прикрепленные к этой статье [Заметки) "
        "Заметки] ???");
  }
};

TEST_F(AttachToArticleWithNames, DoneWithoutSourcesAsksThenEmptiesTheListAndStoresAnEmptyPackage) {
  prompts.confirmAnswers.push_back(true);
  const auto [stillOpen, result] = RunModal(Form3(), [&] { Form3().Button3->click(); });
  EXPECT_FALSE(stillOpen);
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(prompts.Texts(PromptKind::Confirm), QStringList{Question()});
  EXPECT_EQ(Form2().DBMemo2->LineCount(), 0);
  const std::string package = PendingFile();
  // The header alone: the entry count occupies bytes 40 to 43, and with a count of zero nothing
  // follows it.
  EXPECT_EQ(package.size(), 44u);
  EXPECT_TRUE(Entries(package).empty());
}

TEST_F(AttachToArticleWithNames, CancelInTheQuestionKeepsTheDialogOpenAndUnchanged) {
  WriteFile(Directory() / "x.txt", "x");
  prompts.fileAnswers.push_back({Native(Directory() / "x.txt")});
  prompts.confirmAnswers.push_back(false);
  const auto [stillOpen, result] = RunModal(Form3(), [&] {
    Form3().Button1->click();
    Form3().Button3->click();
    EXPECT_EQ(Items(Form3().ListBox1), QStringList{Native(Directory() / "x.txt")});
    EXPECT_EQ(Preview(), QStringList{"x.txt"});
  });
  EXPECT_TRUE(stillOpen);
  // The rejection comes from RunModal, which closes a dialog it finds still open. It is stillOpen
  // that shows the refused question did not close it.
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(prompts.Texts(PromptKind::Confirm), QStringList{Question()});
  EXPECT_EQ(Form2().DBMemo2->Text(), "old.txt");
  EXPECT_EQ(PendingFile(), "\x01\x02");
}

TEST_F(AttachToArticleWithNames, APackageLargerThanOneValueIsStoredInPartsWithItsNames) {
  const std::string data = std::string(3000, 'z');
  WriteFile(Directory() / "big" / "data.bin", data);
  PickDirectory(Directory() / "big", true);
  Form3().Button2->click();
  // The limit must be in place before Button3 stores the package. That package takes 44 bytes of
  // header, 4 + 12 for the name, 4 for the size and 3000 of data, 3064 in all, which exceeds 2000.
  Form1().ADOConnection1.LimitValueLength(2000);
  prompts.confirmAnswers.push_back(true);

  const auto [stillOpen, result] = RunModal(Form3(), [&] { Form3().Button3->click(); });
  EXPECT_FALSE(stillOpen);
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
  // The parts wait in the catalogue, but the article is what it was until the post.
  EXPECT_EQ(StoredRow(), std::make_pair(QStringLiteral("old.txt"), std::string("\x01\x02")));
  EXPECT_EQ(Entries(PendingFile()), (std::vector<Entry>{{"big\\data.bin", data}}));
  Form1().Article().Post();

  const auto [names, inValue] = StoredRow();
  EXPECT_EQ(names, "big\\data.bin\r\n");
  // After the post the file column itself holds nothing. The package is still complete when read
  // through the article, as the next check shows.
  EXPECT_TRUE(inValue.empty());
  EXPECT_EQ(Entries(PendingFile()), (std::vector<Entry>{{"big\\data.bin", data}}));
}

// A file no package can describe is refused when it is added, naming it, and never listed.
TEST_F(AttachToArticleWithNames, AFileOfTwoGibibytesIsRefusedWhenAdded) {
  const std::filesystem::path huge = Directory() / "huge.bin";
  WriteFile(huge, "");
  // 2147483648 bytes is one more than the signed 32-bit size field of an entry can hold. The shift
  // is done in uintmax_t because the result does not fit an int.
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 31);  // sparse: takes no space
  WriteFile(Directory() / "tree" / "huge.bin", "");
  std::filesystem::resize_file(Directory() / "tree" / "huge.bin", std::uintmax_t{1} << 31);
  prompts.fileAnswers.push_back({Native(huge)});
  PickDirectory(Directory() / "tree", true);
  Form3().Button1->click();
  Form3().Button2->click();
  // Either kind of prompt is accepted, as long as there is one for the file and one for the tree.
  const QStringList errors = prompts.Texts(PromptKind::Error) + prompts.Texts(PromptKind::Message);
  ASSERT_EQ(errors.size(), 2);
  EXPECT_TRUE(errors[0].contains(Native(huge))) << errors[0].toStdString();
  EXPECT_TRUE(errors[1].contains("tree/huge.bin")) << errors[1].toStdString();
  // One oversized file keeps its whole tree out of the list, not just itself.
  EXPECT_TRUE(Items(Form3().ListBox1).isEmpty());
  EXPECT_EQ(Form2().DBMemo2->Text(), "old.txt");
  EXPECT_EQ(PendingFile(), "\x01\x02");
}

// The preview shows the package's size, and leaves out the open catalogue in a line of its own.
TEST_F(AttachTest, ThePreviewShowsTheSizeAndLeavesTheCatalogueOut) {
  WriteFile(Directory() / "a.bin", std::string(3 * 1024, 'a'));
  // The chosen directory is the one that holds the open catalogue, so the scan is bound to meet
  // items.mdb.
  PickDirectory(Directory(), true);
  Form3().Button2->click();
  const QStringList preview = Preview();
  ASSERT_FALSE(preview.isEmpty());
  EXPECT_TRUE(
      preview.contains(QString::fromStdString(Directory().filename().string()) + "\\a.bin"));
  const QStringList leftOut =
      preview.filter(QRegularExpression(QStringLiteral("^Не войдёт в пакет")));
  EXPECT_EQ(leftOut.filter(QRegularExpression(QStringLiteral("/items\\.mdb$"))).size(), 1)
      << leftOut.join(' ').toStdString();
  // Label4 counts only the files that go into the package, so the lines for those left out are
  // subtracted from the preview.
  EXPECT_EQ(Form3().Label4->text().toInt(), preview.size() - leftOut.size());
  EXPECT_TRUE(Form3().Label5->text().contains(QStringLiteral("КБ")))
      << Form3().Label5->text().toStdString();

  Form3().Button3->click();
  EXPECT_EQ(Form3().result(), QDialog::Accepted);
  for (const Entry& entry : Entries(PendingFile())) {
    EXPECT_FALSE(QString::fromStdString(entry.name).endsWith("items.mdb")) << entry.name;
  }
}

TEST_F(AttachTest, DeleteRemovesTheSelectionWithAnyModifiersAndAlwaysRebuilds) {
  const std::filesystem::path tree = Directory() / "tree";
  WriteFile(tree / "a.txt", "a");
  WriteFile(Directory() / "f.txt", "f");
  prompts.fileAnswers.push_back({Native(Directory() / "f.txt")});
  Form3().Button1->click();
  PickDirectory(tree, true);
  Form3().Button2->click();
  ASSERT_EQ(Form3().ListBox1->count(), 2);

  // Nothing selected: the list stays, the tree is scanned again.
  WriteFile(tree / "b.txt", "b");
  // The file just written can reach the count only through a new scan: f.txt, a.txt and b.txt make
  // 3, where the preview had 2 before.
  QTest::keyClick(Form3().ListBox1, Qt::Key_Delete);
  EXPECT_EQ(Form3().ListBox1->count(), 2);
  EXPECT_EQ(Form3().Label4->text(), "3");

  // Row 0 is f.txt, which sorts before tree/. Removing it leaves the two files of the tree.
  Form3().ListBox1->item(0)->setSelected(true);
  QTest::keyClick(Form3().ListBox1, Qt::Key_Delete, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(Items(Form3().ListBox1), QStringList{Native(tree) + "/"});
  EXPECT_EQ(Form3().Label4->text(), "2");

  // A key other than Delete leaves the sources alone.
  QTest::keyClick(Form3().ListBox1, Qt::Key_A);
  EXPECT_EQ(Form3().ListBox1->count(), 1);
  Form3().ListBox1->selectAll();
  Form3().Button5->click();
  EXPECT_EQ(Form3().ListBox1->count(), 0);
  EXPECT_EQ(Form3().Label4->text(), "0");
}

TEST_F(AttachTest, ThePickersCancelRebuildsAndThePickerKeepsItsPlace) {
  const std::filesystem::path tree = Directory() / "tree";
  WriteFile(tree / "a.txt", "a");
  PickDirectory(tree, true);
  Form3().Button2->click();
  ASSERT_EQ(Preview(), QStringList{"tree\\a.txt"});

  // Written after the last scan, so the count of 2 further down shows that cancelling the picker
  // rebuilds the preview too.
  WriteFile(tree / "b.txt", "b");
  QTimer::singleShot(0, &Form4(), [this] {
    EXPECT_EQ(Form4().DirectoryListBox1->Directory(), Native(Directory() / "tree"));
    Form4().Button2->click();
  });
  Form3().Button2->click();
  EXPECT_EQ(Form3().ListBox1->count(), 1);
  EXPECT_EQ(Form3().Label4->text(), "2");
}

TEST_F(AttachTest, TheWholeEditCycleStoresNamesAndPackageTogether) {
  const std::filesystem::path proj = Directory() / "proj";
  WriteFile(proj / "a.txt", "alpha");
  WriteFile(proj / "sub" / "b.txt", "beta");
  std::filesystem::create_directories(proj / "void");
  WriteFile(Directory() / "solo" / "x.txt", "ex");
  prompts.fileAnswers.push_back({Native(Directory() / "solo" / "x.txt")});
  // SetUp left the row in edit state. It is cancelled so that the cycle starts from the main
  // window's own button.
  Form1().ADOQuery1->Cancel();

  bool attached = false;
  QTimer::singleShot(0, &Form2(), [&] {
    ASSERT_EQ(QApplication::activeModalWidget(), &Form2());
    // Timers nest as the modal loops do: this one is armed inside Form2's loop and fires in the
    // loop of Form3, which the click on SpeedButton4 starts and which blocks until Form3 closes.
    QTimer::singleShot(0, &Form3(), [&] {
      ASSERT_EQ(QApplication::activeModalWidget(), &Form3());
      EXPECT_EQ(Form3().Label4->text(), "0");
      Form3().Button1->click();
      PickDirectory(proj, true);
      Form3().Button2->click();
      Form3().Button3->click();
      attached = !Form3().isVisible();
    });
    Form2().SpeedButton4->click();
    EXPECT_EQ(Form2().DBMemo2->LineCount(), 3);
    Form2().close();
  });
  Form1().SpeedButton3->click();
  // A failed ASSERT inside a lambda leaves only that lambda, so the flag carries the outcome out
  // to the test.
  ASSERT_TRUE(attached);
  EXPECT_FALSE(Form2().isVisible());
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);

  const auto [names, package] = StoredRow();
  // The file was added first, but proj/ sorts before solo/x.txt. A single file is stored under its
  // bare name, a tree's files under the tree's name, and the empty directory void leaves no trace.
  EXPECT_EQ(names, "proj\\a.txt\r\nproj\\sub\\b.txt\r\nx.txt\r\n");
  EXPECT_EQ(Entries(package),
            (std::vector<Entry>{
                {"proj\\a.txt", "alpha"}, {"proj\\sub\\b.txt", "beta"}, {"x.txt", "ex"}}));
}

// Enter in a freshly opened picker must not add its starting folder (once the catalogue's own).
TEST_F(AttachTest, ThePickerOpensWithTheFocusOnItsDirectoryList) {
  QWidget* focused = nullptr;
  QTimer::singleShot(0, &Form4(), [&] {
    focused = Form4().focusWidget();
    QTest::keyClick(focused, Qt::Key_Return);
    // If Return did not close the picker, it has to be cancelled here, or Execute would never
    // return.
    if (Form4().isVisible()) Form4().Button2->click();
  });
  // No value means that Return did not accept the starting directory.
  EXPECT_EQ(Form4().Execute(), std::nullopt);
  EXPECT_EQ(focused, Form4().DirectoryListBox1);
}

}  // namespace
}  // namespace velmora::attach::testing

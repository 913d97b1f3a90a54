/*
 * Takes an article through the whole program by way of its windows: edit it, attach a directory
 * tree and a single file, store it, open it again and save it to disk. The saved files must equal
 * the attached ones, the text file must equal the stored text, and the report must list each file.
 * The windows are modal, so the steps are nested callbacks, each armed before the click that opens
 * its window. The same test runs on both backends.
 */
#include <QTest>
#include <algorithm>
#include <functional>
#include <set>

#include "attach/TForm3.h"
#include "attach/TForm4.h"
#include "save/tests/SaveTest.h"

namespace velmora::save::testing {
namespace {

using velmora::testing::PromptKind;

// Regular files only: a package keeps no directories, and an empty file (DataSize 0) is not
// written back.
std::map<std::string, std::string> FilesOf(const fs::path& root, const std::string& prefix) {
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : Tree(root)) {
    // Tree marks a directory with a trailing slash, which is how directories are told apart here.
    if (!path.ends_with('/')) files[prefix + path] = bytes;
  }
  return files;
}

// Types text as the keyboard would, letters beyond ASCII included.
void Type(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    // The character travels as the event's text, with no key code needed for Cyrillic letters.
    // Control keys such as Return do not fit this path and are sent with keyClick instead.
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

// Runs `whileOpen` once `dialog` is the modal window, then lets the caller's click open it.
void WhenModal(QDialog& dialog, std::function<void()> whileOpen) {
  // A zero timer fires only when an event loop runs, here the one the modal dialog starts. The
  // call must therefore come before the click, which does not return until the dialog closes. A
  // failed ASSERT leaves only the callback, not the test.
  QTimer::singleShot(0, &dialog, [&dialog, whileOpen = std::move(whileOpen)] {
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    whileOpen();
  });
}

// The road on a catalogue file and on a database of the test server.
class RoadTest : public SaveTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool UsesServer() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Backends, RoadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& backend) {
                           // Gives the two runs readable names in place of the parameter's index.
                           return backend.param ? "Server" : "File";
                         });

TEST_P(RoadTest, AnAttachedTreeComesBackFileForFileAndByteForByte) {
  const fs::path proj = Directory() / "attached" / "proj";
  std::string binary;
  // 7919 is odd, so each run of 256 steps hits every byte value once: 0, 239, 222 and so on. The
  // 4096 bytes hold 16 such runs, zero bytes and line breaks included.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) % 256);
  WriteFile(proj / "a.txt", "alpha\r\n");
  WriteFile(proj / "Документ.txt", "текст");
  WriteFile(proj / "sub" / "b.bin", binary);
  WriteFile(proj / "sub" / "deeper" / "d.txt", "delta");
  // An empty directory is attached too, to show that it adds neither a file nor a report line.
  fs::create_directories(proj / "void");
  const fs::path solo = Directory() / "attached" / "solo" / "x.txt";
  WriteFile(solo, "ex");
  // Queued up front because the file prompt is answered from this list while the attach window is
  // open.
  prompts.fileAnswers.push_back({QString::fromStdString(solo.string())});
  Start(QStringLiteral("Старое"), QStringLiteral("old"), std::nullopt);

  // Edit: a new title and text, a directory tree and a file attached, the window closed.
  TForm3& attach = windows_->Form3();
  TForm4& picker = windows_->Form4();
  WhenModal(Form2(), [&] {
    Form2().DBEdit1->selectAll();
    Type(Form2().DBEdit1, QStringLiteral("Дорога"));
    Form2().DBMemo1->selectAll();
    Type(Form2().DBMemo1, QStringLiteral("Первая строка"));
    QTest::keyClick(Form2().DBMemo1, Qt::Key_Return);
    Type(Form2().DBMemo1, QStringLiteral("вторая"));
    WhenModal(attach, [&] {
      WhenModal(picker, [&] {
        picker.DirectoryListBox1->SetDirectory(QString::fromStdString(proj.string()));
        picker.Button1->click();
      });
      attach.Button1->click();
      attach.Button2->click();
      attach.Button3->click();
      EXPECT_FALSE(attach.isVisible());
    });
    Form2().SpeedButton4->click();
    Form2().close();
  });
  // Returns only after the callback above has closed the article window, so the checks below see
  // the finished edit.
  Form1().SpeedButton3->click();
  ASSERT_FALSE(Form2().isVisible());
  ASSERT_EQ(prompts.Count(PromptKind::Error), 0);

  // View and save.
  WhenModal(Form2(), [&] {
    EXPECT_EQ(Form2().DBEdit1->text(), QStringLiteral("Дорога"));
    WhenModal(Form5(), [&] {
      Form5().DirectoryListBox1->SetDirectory(QString::fromStdString(out_.string()));
      Form5().Button1->click();
      EXPECT_FALSE(Form5().isVisible());
    });
    Form2().SpeedButton5->click();
    Form2().close();
  });
  Form1().SpeedButton4->click();
  ASSERT_EQ(prompts.Count(PromptKind::Error), 0)
      << prompts.Texts(PromptKind::Error).join("|").toStdString();

  // Files from the tree keep the name of the attached directory, as in proj/a.txt, while the
  // single file lands at the top as x.txt.
  auto attached = FilesOf(proj, "proj/");
  attached["x.txt"] = "ex";
  EXPECT_EQ(FilesOf(out_ / "Статья_Дорога", ""), attached);
  const QString stored = Scalar(QStringLiteral("select item from [table]")).toString();
  EXPECT_TRUE(stored.startsWith(QStringLiteral("Первая строка"))) << stored.toStdString();
  // Compared with the text read back from the database, so the test does not depend on which line
  // break the memo stored.
  EXPECT_EQ(ReadFile(out_ / "Статья_Дорога.txt"), stored.toStdString());

  // The report: the two path lines, the header, then one line per attached file.
  const std::vector<std::string> report = Report();
  // Two path lines and four header lines precede the entries; with five attached files the report
  // has 11 lines.
  ASSERT_EQ(report.size(), 6 + attached.size());
  const std::vector<std::string> head(report.begin(), report.begin() + 6);
  EXPECT_EQ(head, Concat(PathLines("Дорога"),
                         {"Метод: [package files from the dorvan]", "Версия метода: [001]",
                          "Количество файлов в пакете: [" + std::to_string(attached.size()) + "]",
                          "Файлы в пакете: "}));
  // Collected into a set because the order in which a directory tree was packed is not part of the
  // check.
  std::set<std::string> listed;
  for (std::size_t n = 6; n < report.size(); ++n) {
    const std::string number = std::to_string(n - 5) + ": [";
    ASSERT_TRUE(report[n].starts_with(number) && report[n].ends_with(']')) << report[n];
    // Cuts off the number prefix and the closing bracket: "1: [x.txt]" has 10 characters, so 10 -
    // 4 - 1 = 5 remain, "x.txt".
    std::string name = report[n].substr(number.size(), report[n].size() - number.size() - 1);
    std::replace(name.begin(), name.end(), '\\', '/');
    listed.insert(name);
  }
  std::set<std::string> expected;
  for (const auto& [path, bytes] : attached) expected.insert(path);
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace velmora::save::testing

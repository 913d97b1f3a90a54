/*
 * Exercises the list of attached files: opening, saving, adding, dropping, removing and dragging
 * entries, and what the catalogue holds after the post. Files lie in one package per article,
 * stored either in the row's value or as numbered parts, while the names stand in a separate
 * column with one line per entry; the tests check that the two stay in step. Actions run while the
 * article window is open, and closing it in edit mode posts them, so stored bytes are compared
 * after WhileOpen returns. Expected packages are built byte by byte with helpers, and a child
 * process that kills itself shows what an interrupted add leaves behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QAction>
#include <QDeadlineTimer>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <functional>

#include "article/AttachedFiles.h"
#include "article/TForm2.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "package/tests/TestTree.h"
#include "platform/engine/Connection.h"
#include "platform/testing/CatalogueTest.h"
#include "platform/ui/DBControls.h"
#include "table/PackageStore.h"
#include "table/PendingParts.h"

namespace {

namespace fs = std::filesystem;
using velmora::testing::Counted;
using velmora::testing::Header;
using velmora::testing::Int32Bytes;
using velmora::testing::PromptKind;
using velmora::testing::ReadFile;
using velmora::testing::WriteFile;

const std::string kBig(std::size_t{1} << 20, 'b');

// The header carries the number of entries, and each entry is a name and its data, both preceded
// by their length. A length of -1, as for unread.txt, marks an entry without data, which is not
// the same as an empty file. The header takes 44 bytes with the count in the last four, which the
// offsets 40, 43 and 44 below rely on.
std::string ThePackage() {
  return Header(4) + Counted("a.txt") + Counted("alpha") + Counted("sub\\b.bin") + Counted(kBig) +
         Counted("unread.txt") + Int32Bytes(-1) + Counted("c.txt") + Counted("sea");
}

// The structure starts zeroed, so a path that cannot be read records a failure and gives 0. The
// mask leaves the permission bits without the file type.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Gives each test one article with the four-entry package, the program's windows over it and a
// private runtime folder, along with readers that look at the catalogue through connections of
// their own.
class AttachedFilesTest : public velmora::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    if (HasFatalFailure()) return;
    // Copies go below a runtime folder of this test's own.
    runtime_ = Directory() / "runtime";
    // The folder is made and named in the environment before the windows exist, because they put
    // opened copies below it. Access for the owner alone is what a runtime folder is expected to
    // have.
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    previousRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime_.string()));
    id_ = AddArticle(QStringLiteral("Файлы"), QStringLiteral("текст"));
    PutThePackage();
    windows_.emplace();
    windows_->Form1().FormShow();
  }

  // The windows empty their folder of copies when they go, so they are destroyed while the runtime
  // folder and its variable are still in place.
  void TearDown() override {
    windows_.reset();
    qputenv("XDG_RUNTIME_DIR", previousRuntime_);
    CatalogueTest::TearDown();
  }

  // The article's package and names as the tests start from, its package in the value.
  void PutThePackage() {
    // Parts lie either under the article's own id or under a mark that package_marks ties to it.
    // They have to be deleted before the marks, since this statement looks the mark up there.
    Exec(QStringLiteral("delete from package_parts where article=%1 or article=(select mark from "
                        "package_marks where article=%1)")
             .arg(id_));
    Exec(QStringLiteral("delete from package_marks where article=%1").arg(id_));
    SetPackage(id_, ThePackage());
    // One line per entry in the order of the package, each ended by CR LF, the last one too. A
    // line's number is thereby the index of its entry.
    Exec(
        "update [table] set spisfiles = 'a.txt' || char(13) || char(10) || 'sub\\b.bin' || "
        "char(13) || char(10) || 'unread.txt' || char(13) || char(10) || 'c.txt' || char(13) "
        "|| char(10)");
  }

  TForm2& Form2() { return windows_->Form2(); }
  velmora::catalogue::AttachedFiles& Files() { return Form2().AttachedFiles(); }

  // Runs `action` while the article window shows in edit or view mode.
  void WhileOpen(bool edit, std::function<void()> action) {
    // Queued before the button's handler, which blocks until the window closes. The close after
    // the action is what posts in edit mode, so a test finds the result stored once WhileOpen
    // returns.
    QTimer::singleShot(0, &Form2(), [this, action = std::move(action)] {
      action();
      Form2().close();
    });
    if (edit) {
      windows_->Form1().Button5Click();
    } else {
      windows_->Form1().Button6Click();
    }
  }

  // The point is in the coordinates of the memo's viewport, so mouse and help events must be sent
  // to the viewport and not to the memo.
  QPoint PointOfLine(int line) {
    const QTextBlock block = Form2().DBMemo2->document()->findBlockByNumber(line);
    return Form2().DBMemo2->cursorRect(QTextCursor(block)).center();
  }

  // The tool tip of a line as the pointer resting on it shows it, once its entry is read; the
  // tool tip shown before must be another.
  QString ToolTipOf(int line) {
    // The old text is kept because a tool tip may still be showing from an earlier line; waiting
    // for any text would return that one.
    const QString before = QToolTip::text();
    const QPoint point = PointOfLine(line);
    QWidget* viewport = Form2().DBMemo2->viewport();
    QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
    QCoreApplication::sendEvent(viewport, &help);
    // The size comes after the entry is read, so events are run until a new text shows. After ten
    // seconds whatever is there is returned, and the caller's check fails instead of the test
    // hanging.
    QDeadlineTimer deadline(10000);
    while ((QToolTip::text().isEmpty() || QToolTip::text() == before) && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return QToolTip::text();
  }

  // Read as another program would, whether the package lies in the value or in parts.
  std::string StoredPackage() {
    // A connection of its own sees just what has been committed, not what the window still holds
    // back.
    velmora::db::Connection connection(CataloguePath());
    const auto package = velmora::table::OpenStoredPackage(connection, id_);
    std::string bytes(package->Size(), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A read may give less than asked, so the loop goes on from where it stopped. An error or an
      // early end gives an empty string, which cannot equal an expected package.
      const std::int64_t got = package->ReadAt(done, bytes.data() + done, bytes.size() - done);
      if (got <= 0) return {};
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }
  QString StoredNames() {
    return Scalar(QStringLiteral("select spisfiles from [table] where id=%1").arg(id_)).toString();
  }

  // Moves the article's package into parts of uneven lengths, FileCount split between two.
  void PutPackageInParts() {
    const std::string package = StoredPackage();
    velmora::db::Connection connection(CataloguePath());
    connection.Begin();
    velmora::table::EnsurePartsTables(connection);
    // Bytes 0 to 9, 10 to 42 and the rest from 43. The count lies in bytes 40 to 43, so its first
    // three bytes end the second part and its last byte begins the third.
    const std::size_t cuts[] = {0, 10, 43, package.size()};
    for (std::int64_t part = 0; part < 3; ++part) {
      const auto insert =
          connection.Prepare("INSERT INTO package_parts(article, part, bytes) VALUES(?,?,?)");
      insert->BindInt(1, id_);
      insert->BindInt(2, part);
      insert->BindBytes(3,
                        std::string_view(package).substr(cuts[part], cuts[part + 1] - cuts[part]));
      insert->Run();
    }
    // Emptying the value belongs to the same transaction as the parts, so a reader finds the
    // package in one place or the other, not in both.
    const auto empty = connection.Prepare("UPDATE [table] SET file=NULL WHERE id=?");
    empty->BindInt(1, id_);
    empty->Run();
    connection.Commit();
  }

  std::vector<std::string> StoredParts() {
    velmora::db::Connection connection(CataloguePath());
    const auto parts =
        connection.Prepare("SELECT bytes FROM package_parts WHERE article=? ORDER BY part");
    // After a post the parts may lie under a mark instead of the article's id, so the key is
    // looked up and not assumed.
    parts->BindInt(1, velmora::table::PartsKey(connection, id_));
    std::vector<std::string> bytes;
    while (parts->Step()) bytes.push_back(parts->Value(0).toByteArray().toStdString());
    return bytes;
  }

  // Parts that neither an article nor a running writer holds.
  qint64 OrphanedParts() {
    // Marks are negative numbers, unlike article ids, so a negative key that package_marks does
    // not list belongs to no one.
    return Scalar(QStringLiteral("select count(*) from package_parts where article<0 and article "
                                 "not in (select mark from package_marks)"))
        .toLongLong();
  }

  fs::path runtime_;
  QByteArray previousRuntime_;
  qint64 id_ = 0;
  std::optional<VelmoraWindows> windows_;
};

TEST_F(AttachedFilesTest, OpenHandsTheOneFileToItsApplicationReadOnlyInViewMode) {
  WhileOpen(false, [&] {
    // Both ways to open are tried: a double click on the line of c.txt, then Return with the caret
    // on the line of b.bin.
    QTest::mouseDClick(Form2().DBMemo2->viewport(), Qt::LeftButton, {}, PointOfLine(3));
    QTextCursor second(Form2().DBMemo2->document()->findBlockByNumber(1));
    Form2().DBMemo2->setTextCursor(second);
    QTest::keyClick(Form2().DBMemo2, Qt::Key_Return);
  });
  ASSERT_EQ(prompts.opened.size(), 2u);
  EXPECT_EQ(prompts.opened[0].bytes, QByteArray("sea"));
  EXPECT_EQ(prompts.opened[1].bytes.toStdString(), kBig);
  const fs::path copy = prompts.opened[0].path.toStdString();
  EXPECT_EQ(copy.filename(), "c.txt");
  // The entry is called sub\b.bin in the package, but the copy gets the last piece of that name
  // alone.
  EXPECT_EQ(fs::path(prompts.opened[1].path.toStdString()).filename(), "b.bin");
  EXPECT_EQ(ModeOf(copy), 0400u);
  // Two levels up from the copy is the folder of this running program, closed to other users; the
  // copy itself can be read by its owner but not written.
  EXPECT_EQ(ModeOf(copy.parent_path().parent_path()), 0700u);
  EXPECT_TRUE(copy.string().starts_with((runtime_ / "velmora-opened").string())) << copy;

  WhileOpen(true, [&] {
    const std::unique_ptr<QMenu> menu = Files().MenuFor(0);
    ASSERT_GE(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Открыть"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Сохранить как…"));
    menu->actions()[0]->trigger();
  });
  ASSERT_EQ(prompts.opened.size(), 3u);
  EXPECT_EQ(prompts.opened[2].bytes, QByteArray("alpha"));
  // Just the owner's write bit is looked at: in edit mode the user may change the copy and have it
  // taken back.
  EXPECT_EQ(ModeOf(prompts.opened[2].path.toStdString()) & 0200u, 0200u);

  // The program's folder goes with its windows.
  windows_.reset();
  EXPECT_FALSE(fs::exists(copy.parent_path().parent_path()));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

TEST_F(AttachedFilesTest, AnEntryWithoutDataSaysSoAndToolTipsTellPathAndSize) {
  WhileOpen(false, [&] {
    // Entry 2 is unread.txt with the length -1. There is nothing to hand to an application, so a
    // message takes the place of the opening.
    Files().Open(2);
    const QString big = ToolTipOf(1);
    EXPECT_TRUE(big.contains(QStringLiteral("В пакете: sub\\b.bin"))) << big.toStdString();
    EXPECT_TRUE(big.contains(QStringLiteral("Размер: ")));
    EXPECT_TRUE(ToolTipOf(2).contains(QStringLiteral("нет данных")));
  });
  EXPECT_TRUE(prompts.opened.empty());
  ASSERT_EQ(prompts.Count(PromptKind::Message), 1);
  EXPECT_EQ(prompts.Texts(PromptKind::Message)[0],
            QStringLiteral("У файла «unread.txt» в статье нет данных: его не удалось прочитать, "
                           "когда его прикрепляли."));
}

TEST_F(AttachedFilesTest, SaveAsAsksBeforeReplacingAFile) {
  const fs::path target = Directory() / "saved" / "copy.bin";
  WriteFile(target, "old");
  prompts.saveFileAnswers = {QString::fromStdString(target.string()),
                             QString::fromStdString(target.string())};
  // The target exists both times, so both calls ask: after no the old bytes must still be there,
  // after yes they are replaced.
  prompts.confirmAnswers = {false, true};
  WhileOpen(false, [&] {
    Files().SaveAs(1);
    EXPECT_EQ(ReadFile(target), "old");
    Files().SaveAs(1);
  });
  EXPECT_EQ(ReadFile(target), kBig);
  EXPECT_EQ(prompts.Texts(PromptKind::SaveFile), (QStringList{"sub\\b.bin", "sub\\b.bin"}));
  EXPECT_EQ(prompts.Count(PromptKind::Confirm), 2);
  // The target is the single item in its folder, so no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
}

// Gives names the shape of the stored column: Lines({"a", "b"}) is "a\r\nb\r\n", with a break
// after the last name as well.
QString Lines(const QStringList& names) {
  return names.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QString Q(const fs::path& path) {
  return QString::fromStdString(path.string());
}

// A copy saved by its application, in place or by rename, asks naming the file; yes puts it in
// the article at the post, no keeps the article's file.
TEST_F(AttachedFilesTest, ACopyChangedInItsApplicationGoesBackOnlyWhenTheUserSaysSo) {
  prompts.confirmAnswers = {true, false};
  WhileOpen(true, [&] {
    Files().Open(0);
    Files().Open(3);
    ASSERT_EQ(prompts.opened.size(), 2u);
    // The change is made in place. The wait that follows runs the event loop until the question
    // comes, so the first answer, yes, goes to a.txt before the other copy is touched.
    WriteFile(prompts.opened[0].path.toStdString(), "changed alpha");
    QTRY_COMPARE(prompts.Count(PromptKind::Confirm), 1);
    const fs::path sea = prompts.opened[1].path.toStdString();
    // Many programs save this way: a new file is written and renamed over the old one. The path
    // stays but the file behind it is another, so a watch tied to the old file alone would miss
    // it.
    WriteFile(sea.string() + ".new", "changed sea");
    fs::rename(sea.string() + ".new", sea);
    QTRY_COMPARE(prompts.Count(PromptKind::Confirm), 2);
  });
  const QStringList asked = prompts.Texts(PromptKind::Confirm);
  ASSERT_EQ(asked.size(), 2);
  EXPECT_TRUE(asked[0].contains(QStringLiteral("«a.txt»"))) << asked[0].toStdString();
  EXPECT_TRUE(asked[1].contains(QStringLiteral("«c.txt»"))) << asked[1].toStdString();
  // The changed data takes the place of the old in the same entry, so count and order stay; c.txt
  // keeps "sea" because the second answer was no.
  EXPECT_TRUE(StoredPackage() == Header(4) + Counted("a.txt") + Counted("changed alpha") +
                                     Counted("sub\\b.bin") + Counted(kBig) + Counted("unread.txt") +
                                     Int32Bytes(-1) + Counted("c.txt") + Counted("sea"));
  EXPECT_EQ(StoredNames(), Lines({"a.txt", "sub\\b.bin", "unread.txt", "c.txt"}));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

// Files chosen with "Добавить файлы…" and files and folders dropped on the window go after the
// existing entries, the "File_" rule running over old and new names alike.
TEST_F(AttachedFilesTest, AddedAndDroppedFilesFollowTheExistingOnesUnderTheFileRule) {
  const fs::path chosen = Directory() / "chosen";
  WriteFile(chosen / "a.txt", "second a");
  WriteFile(chosen / "new.txt", "new");
  WriteFile(Directory() / "drop" / "x.txt", "x");
  WriteFile(Directory() / "other" / "c.txt", "second c");
  // new.txt is given before a.txt, and further down c.txt is dropped before the folder, yet the
  // package is expected to hold them the other way round: the order of choosing does not carry
  // over.
  prompts.fileAnswers = {{Q(chosen / "new.txt"), Q(chosen / "a.txt")}};
  WhileOpen(true, [&] {
    // Without an entry under the pointer the menu offers adding alone; on an entry, removing comes
    // third, after opening and saving.
    const std::unique_ptr<QMenu> menu = Files().MenuFor(std::nullopt);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Добавить файлы…"));
    EXPECT_EQ(Files().MenuFor(0)->actions()[2]->text(), QStringLiteral("Убрать из статьи"));
    menu->actions()[0]->trigger();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(Directory() / "other" / "c.txt")),
                  QUrl::fromLocalFile(Q(Directory() / "drop"))});
    // A drop is preceded by an enter event, and the window has to accept that one for the files to
    // be droppable.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&Form2(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&Form2(), &drop);
  });
  // The package keeps the names as they are, so a.txt and c.txt stand in it twice; a file from a
  // dropped folder gets the folder's name in front, with a backslash.
  EXPECT_TRUE(StoredPackage() == Header(8) + Counted("a.txt") + Counted("alpha") +
                                     Counted("sub\\b.bin") + Counted(kBig) + Counted("unread.txt") +
                                     Int32Bytes(-1) + Counted("c.txt") + Counted("sea") +
                                     Counted("a.txt") + Counted("second a") + Counted("new.txt") +
                                     Counted("new") + Counted("drop\\x.txt") + Counted("x") +
                                     Counted("c.txt") + Counted("second c"));
  // Just the list tells equal names apart, by the entry's index from 0: the second a.txt is entry
  // 4 and becomes File_4_a.txt, the second c.txt is entry 7 and becomes File_7_c.txt.
  EXPECT_EQ(StoredNames(), Lines({"a.txt", "sub\\b.bin", "unread.txt", "c.txt", "File_4_a.txt",
                                  "new.txt", "drop\\x.txt", "File_7_c.txt"}));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);

  // In view mode nothing is added.
  WhileOpen(false, [&] {
    // A null result would not do here: the menu exists but has no actions, and the drag is turned
    // away as it enters.
    EXPECT_TRUE(Files().MenuFor(std::nullopt)->isEmpty());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(Directory() / "drop"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&Form2(), &enter);
    EXPECT_FALSE(enter.isAccepted());
  });
}

// "Убрать из статьи" asks first; yes drops the entry and its line, the others kept byte for byte.
TEST_F(AttachedFilesTest, RemoveDropsTheEntryAndItsLineAfterTheQuestion) {
  prompts.confirmAnswers = {false, true};
  WhileOpen(true, [&] {
    // The first answer is no, so all four lines stay. The second try goes through the menu and
    // gets a yes.
    Files().Remove(1);
    EXPECT_EQ(Form2().DBMemo2->LineCount(), 4);
    Files().MenuFor(1)->actions()[2]->trigger();
    EXPECT_EQ(Form2().DBMemo2->LineCount(), 3);
  });
  EXPECT_EQ(prompts.Texts(PromptKind::Confirm)[0],
            QStringLiteral("Убрать файл «sub\\b.bin» из статьи?"));
  // The count drops to 3, and unread.txt behind the removed entry keeps its -1, so rewriting the
  // package does not turn an entry without data into an empty file.
  EXPECT_TRUE(StoredPackage() == Header(3) + Counted("a.txt") + Counted("alpha") +
                                     Counted("unread.txt") + Int32Bytes(-1) + Counted("c.txt") +
                                     Counted("sea"));
  EXPECT_EQ(StoredNames(), Lines({"a.txt", "unread.txt", "c.txt"}));
}

// "Отмена" while a file is added leaves the package and the names as they were; a dragged line
// gives the file's URL.
TEST_F(AttachedFilesTest, CancelDuringAnAddLeavesEverythingAsItWas) {
  const fs::path large = Directory() / "large.bin";
  // 128 MiB keep the add busy long enough for the cancel below to arrive while it is running.
  WriteFile(large, std::string(std::size_t{128} << 20, 'l'));
  prompts.fileAnswers = {{Q(large)}};
  const std::string before = StoredPackage();
  const QString names = StoredNames();
  WhileOpen(true, [&] {
    // Must be queued before AddChosen: that call runs the event loop while its progress window
    // shows, and the timer finds the window among the form's children then.
    QTimer::singleShot(0, &Form2(), [&] {
      for (QProgressDialog* work : Form2().findChildren<QProgressDialog*>()) work->cancel();
    });
    Files().AddChosen();
    EXPECT_EQ(Form2().DBMemo2->LineCount(), 4);
    const std::unique_ptr<QMimeData> dragged = Files().DragData(1);
    ASSERT_NE(dragged, nullptr);
    ASSERT_EQ(dragged->urls().size(), 1);
    EXPECT_EQ(ReadFile(dragged->urls()[0].toLocalFile().toStdString()), kBig);
  });
  // The window still closes in edit mode after the cancel, so this also shows that the post
  // carries nothing over from the broken-off add.
  EXPECT_TRUE(StoredPackage() == before);
  EXPECT_EQ(StoredNames(), names);
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

// Files added to a package in parts are written alone: the parts it had stay as they were, but
// for FileCount, and the new entries follow them, also when two adds wait for one post. A removal
// writes the whole package, and an add after it adds to that one.
TEST_F(AttachedFilesTest, FilesAddedToAPackageInPartsFollowItsLastPart) {
  // Done after SetUp has opened the windows, so the list was loaded while the package still lay in
  // the value; the add has to find the parts by itself.
  PutPackageInParts();
  const std::vector<std::string> before = StoredParts();
  ASSERT_EQ(before.size(), 3u);
  WriteFile(Directory() / "one.txt", "one");
  WriteFile(Directory() / "two.bin", kBig);
  // One inner list answers one AddChosen, so the two files arrive in separate adds that share a
  // single post.
  prompts.fileAnswers = {{Q(Directory() / "one.txt")}, {Q(Directory() / "two.bin")}};
  WhileOpen(true, [&] {
    Files().AddChosen();
    Files().AddChosen();
    EXPECT_TRUE(ToolTipOf(5).startsWith(QStringLiteral("В пакете: two.bin\nРазмер: ")));
  });
  const std::string added =
      Counted("one.txt") + Counted("one") + Counted("two.bin") + Counted(kBig);
  // The old package without its 44-byte header, behind a new header that counts 4 + 2 = 6 entries,
  // then the added ones.
  const std::string grown = Header(6) + ThePackage().substr(44) + added;
  EXPECT_TRUE(StoredPackage() == grown);
  EXPECT_EQ(StoredNames(),
            Lines({"a.txt", "sub\\b.bin", "unread.txt", "c.txt", "one.txt", "two.bin"}));
  const std::vector<std::string> after = StoredParts();
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after[0], before[0]);
  // The second part holds bytes 10 to 42, so its first 30 are bytes 10 to 39 and end right before
  // the count. Just what follows them may differ.
  EXPECT_EQ(after[1].substr(0, 30), before[1].substr(0, 30));
  // The third part begins with byte 43, the last byte of the count. From its second byte on it
  // must be the same.
  EXPECT_TRUE(after[2].substr(1) == before[2].substr(1));

  prompts.confirmAnswers = {true};
  prompts.fileAnswers = {{Q(Directory() / "one.txt")}};
  WhileOpen(true, [&] {
    Files().Remove(1);
    Files().AddChosen();
  });
  // One entry removed and one added keep the count at 6. The added data is in both the stored
  // parts and the rewritten package, so the add after the removal must build on the latter.
  EXPECT_TRUE(StoredPackage() == Header(6) + Counted("a.txt") + Counted("alpha") +
                                     Counted("unread.txt") + Int32Bytes(-1) + Counted("c.txt") +
                                     Counted("sea") + added + Counted("one.txt") + Counted("one"));
  // Five entries are left after the removal, so the second one.txt is entry 5 and gets that number
  // in its name.
  EXPECT_EQ(StoredNames(),
            Lines({"a.txt", "unread.txt", "c.txt", "one.txt", "two.bin", "File_5_one.txt"}));
  EXPECT_EQ(prompts.Count(PromptKind::Error), 0);
}

// A kill while the new package is built, or while it is stored, leaves the old package and
// names or the new ones, never one without the other, and no file behind; the parts it was
// writing go at the next sweep. The same whether the package lies in the value, when it is
// written whole, or in parts, when only the added file is.
TEST_F(AttachedFilesTest, AKillDuringAnAddLeavesTheOldFilesOrTheNewNeverAMix) {
  const fs::path large = Directory() / "large.bin";
  // 64 MiB make the add and the post last long enough for the kill to have a chance of landing
  // inside them.
  const std::string added(std::size_t{64} << 20, 'l');
  WriteFile(large, added);
  struct Phase {
    const char* title;
    int step;
  };
  // "after": microseconds after the add was handed over, from the start of the post to after
  // its end.
  const Phase phases[] = {{"Добавление файлов", 0}, {"after", 0},      {"after", 8000},
                          {"after", 100000},        {"after", 400000}, {"after", 1500000}};
  for (const bool inParts : {false, true}) {
    for (const Phase phase : phases) {
      // A phase may end with the new file stored, so the article is put back before the next one;
      // the parts are then made from that fresh package.
      PutThePackage();
      if (inParts) PutPackageInParts();
      const std::string before = StoredPackage();
      const QString names = StoredNames();
      SCOPED_TRACE(std::string(inParts ? "in parts, " : "in the value, ") + phase.title + " " +
                   std::to_string(phase.step));
      // posix_spawn takes pointers to writable text, so the arguments are held in strings that
      // live until the child has been waited for.
      std::string program = VELMORA_ATTACHED_FILES_CHILD;
      std::string catalogue = CataloguePath().string();
      std::string source = large.string();
      std::string title = phase.title;
      std::string step = std::to_string(phase.step);
      char* argv[] = {program.data(), catalogue.data(), source.data(),
                      title.data(),   step.data(),      nullptr};
      pid_t child = 0;
      ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // The child must have died by SIGKILL. A normal exit would mean that it came to its end or
      // was called wrongly, and the checks below would prove nothing.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

      const std::string after = StoredPackage();
      // The names tell which outcome it was, and the package must then match it: unchanged with
      // the old names, grown by large.bin with the new.
      if (StoredNames() == names) {
        EXPECT_TRUE(after == before);
      } else {
        EXPECT_EQ(StoredNames(), names + QStringLiteral("large.bin\r\n"));
        // The entries are compared from byte 44 and the header up to byte 40, leaving out the
        // count between them, which has gone up by one.
        EXPECT_TRUE(after.substr(44) == before.substr(44) + Counted("large.bin") + Counted(added));
        EXPECT_EQ(after.substr(0, 40), before.substr(0, 40));
      }
      // A killed writer may leave parts under a mark of its own. The sweep is what the program
      // relies on to clear them, so the count is taken after it.
      velmora::table::SweepPendingParts(CataloguePath());
      EXPECT_EQ(OrphanedParts(), 0);
    }
  }
  // Looks beside the catalogue, once after all phases, for pending files that a killed child might
  // have left.
  for (const auto& item : fs::directory_iterator(Directory())) {
    const std::string name = item.path().filename().string();
    EXPECT_FALSE(name.starts_with(".velmora-pending")) << name;
  }
}

// The folder of a program that ended without emptying it goes at the next start; that of a
// program still running stays.
TEST_F(AttachedFilesTest, FoldersNoRunningProgramHoldsAreEmptiedAtTheStart) {
  const fs::path base = Files().Copies().Base();
  fs::create_directories(base / "1-left" / "1");
  WriteFile(base / "1-left" / "1" / "old.txt", "old");
  fs::create_directories(base / "2-running");
  // The lock lies beside the folder, not in it. flock belongs to the opened file, so this handle
  // keeps the lock from another one opened in the same process, just as from another program.
  const int held = ::open((base / "2-running.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  { const velmora::catalogue::OpenedCopies next; }
  // The new OpenedCopies does its clearing when it is made: 1-left has no lock held and goes with
  // its contents, while 2-running stays for as long as its lock is taken.
  EXPECT_FALSE(fs::exists(base / "1-left"));
  EXPECT_TRUE(fs::exists(base / "2-running"));
  ::close(held);
}

}  // namespace

/*
 * Tests the directory list and the drive selector on a small temporary tree. The list shows the
 * chain from the root down to the current directory, then its subdirectories, with the full path
 * of each item stored under Qt::UserRole. The tests change the directory by call, mouse, keyboard
 * and drive, then compare the paths, the linked label and the selector.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "platform/ui/DirectoryList.h"

using velmora::ui::DirectoryListBox;
using velmora::ui::DriveComboBox;

// GoogleTest finds this through argument-dependent lookup, so it must stand in the global
// namespace beside QString and not in the unnamed one below. It makes failed comparisons print
// readable text.
void PrintTo(const QString& text, std::ostream* out) {
  *out << text.toStdString();
}

namespace {

QStringList Paths(const DirectoryListBox& list) {
  QStringList paths;
  for (int row = 0; row < list.count(); ++row)
    paths << list.item(row)->data(Qt::UserRole).toString();
  return paths;
}

// Gives nullptr when no row carries the path, so a caller should check before using the item.
QListWidgetItem* ItemFor(const DirectoryListBox& list, const QString& path) {
  for (int row = 0; row < list.count(); ++row) {
    if (list.item(row)->data(Qt::UserRole).toString() == path) return list.item(row);
  }
  return nullptr;
}

class DirectoryListTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    // The temporary path may lead through a symbolic link, so the canonical form is kept for exact
    // string comparisons.
    root_ = QDir(temp_.path()).canonicalPath();
    ASSERT_TRUE(QDir(root_).mkpath("b/inner"));
    ASSERT_TRUE(QDir(root_).mkpath("a"));
    ASSERT_TRUE(QDir(root_).mkpath(".hidden"));
  }
  QTemporaryDir temp_;
  QString root_;
};

TEST_F(DirectoryListTest, StartsInTheWorkingDirectory) {
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(root_));
  const DirectoryListBox list;
  // The working directory belongs to the whole process, so it is put back before the check.
  QDir::setCurrent(previous);
  EXPECT_EQ(list.Directory(), root_);
}

TEST_F(DirectoryListTest, ShowsTheChainThenTheSubdirectoriesAndFollowsTheLabel) {
  DirectoryListBox list;
  QLabel label;
  list.SetDirLabel(&label);
  list.SetDirectory(root_ + "/b/");
  EXPECT_EQ(list.Directory(), root_ + "/b");
  EXPECT_EQ(label.text(), root_ + "/b");

  QStringList chain{"/"};
  QString path;
  // For a directory /tmp/x/b the chain becomes "/", "/tmp", "/tmp/x" and "/tmp/x/b".
  for (const QString& part : (root_ + "/b").split('/', Qt::SkipEmptyParts))
    chain << (path += "/" + part);
  EXPECT_EQ(Paths(list), chain + QStringList{root_ + "/b/inner"});
  EXPECT_EQ(list.currentItem()->data(Qt::UserRole).toString(), root_ + "/b");

  list.SetDirectory(root_);
  const QStringList shown = Paths(list);
  // What follows the current directory is its children by name, hidden ones included, though b was
  // created before a.
  EXPECT_EQ(shown.mid(shown.indexOf(root_) + 1),
            (QStringList{root_ + "/.hidden", root_ + "/a", root_ + "/b"}));
}

TEST_F(DirectoryListTest, DoubleClickAndEnterChangeTheDirectory) {
  DirectoryListBox list;
  QLabel label;
  list.SetDirLabel(&label);
  list.SetDirectory(root_);
  list.resize(400, 600);
  list.show();
  // The clicks below use item positions, so the list must be laid out and on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QSignalSpy changed(&list, &DirectoryListBox::DirectoryChanged);

  QListWidgetItem* b = ItemFor(list, root_ + "/b");
  ASSERT_NE(b, nullptr);
  list.scrollToItem(b);
  const QPoint at = list.visualItemRect(b).center();
  QTest::mousePress(list.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, at);
  // The change may arrive through the event loop, so the test waits for it instead of checking at
  // once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return list.Directory() == root_ + "/b"; }));
  EXPECT_EQ(list.Directory(), root_ + "/b");
  EXPECT_EQ(label.text(), root_ + "/b");

  list.setCurrentItem(ItemFor(list, root_));
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return list.Directory() == root_; }));
  EXPECT_EQ(list.Directory(), root_);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(DirectoryListTest, AMissingDirectoryFallsBackToItsNearestParentAndTheRootStaysSlash) {
  DirectoryListBox list;
  // Two levels are missing here, so the list has to climb twice to reach root_.
  list.SetDirectory(root_ + "/gone/deeper");
  EXPECT_EQ(list.Directory(), root_);
  list.SetDirectory("/");
  EXPECT_EQ(list.Directory(), "/");
  EXPECT_EQ(list.item(0)->data(Qt::UserRole).toString(), "/");
}

TEST_F(DirectoryListTest, TheDriveSelectorListsRootsAndMovesTheListToAChosenRoot) {
  DriveComboBox drive;
  ASSERT_GE(drive.count(), 1);
  EXPECT_EQ(drive.itemText(0), "/");
  for (int index = 1; index < drive.count(); ++index) {
    EXPECT_NE(drive.itemText(index), "/");
    EXPECT_TRUE(QDir(drive.itemText(index)).isAbsolute());
  }

  DirectoryListBox list;
  list.SetDrive(&drive);
  list.SetDirectory(root_);
  // The selector follows the list to the volume holding its directory.
  const QString selected = drive.Drive();
  // The volume may be the root, the directory itself or a parent of it. The added "/" keeps /mnt/a
  // from matching /mnt/ab.
  EXPECT_TRUE(selected == "/" || root_ == selected || root_.startsWith(selected + "/"));
  EXPECT_EQ(list.Directory(), root_);

  // With more than one entry, going to the last one first makes the return to index 0 a real
  // change of selection.
  drive.setCurrentIndex(drive.count() - 1);
  drive.setCurrentIndex(0);
  EXPECT_EQ(list.Directory(), "/");
}

}  // namespace

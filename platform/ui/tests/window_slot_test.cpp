/*
 * Checks that live WindowSlot objects over one lock folder take distinct numbers, that a destroyed
 * one gives its number back, and that Place shifts a window according to its number.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <optional>

#include "platform/ui/Widgets.h"
#include "platform/ui/WindowSlot.h"

namespace {

using velmora::ui::WindowSlot;

TEST(WindowSlot, EachRunningWindowHasItsOwnPlaceAndAClosedOneFreesIt) {
  const QTemporaryDir folder;
  const std::filesystem::path locks = folder.path().toStdString();
  std::optional<WindowSlot> first(std::in_place, locks);
  const WindowSlot second(locks);
  EXPECT_EQ(first->Number(), 0);
  EXPECT_EQ(second.Number(), 1);
  // The second slot still holds 1, so the temporary below must get the freed 0, not 2.
  first.reset();
  EXPECT_EQ(WindowSlot(locks).Number(), 0);
  // Without a folder for the locks every window takes the first place.
  EXPECT_EQ(WindowSlot(std::filesystem::path()).Number(), 0);
  EXPECT_EQ(WindowSlot(locks / "missing").Number(), 0);

  QWidget window;
  window.resize(300, 200);
  velmora::ui::CentreOnScreen(window);
  const QPoint centred = window.pos();
  second.Place(window);
  EXPECT_GT(window.x(), centred.x());
  EXPECT_GT(window.y(), centred.y());
  EXPECT_TRUE(window.screen()->availableGeometry().contains(window.frameGeometry()));
  window.move(centred);
  // This temporary holds 0 again, and for that number Place must keep the centred position.
  WindowSlot(locks).Place(window);
  EXPECT_EQ(window.pos(), centred);
}

}  // namespace

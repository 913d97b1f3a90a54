#include "platform/ui/Widgets.h"

#include <gtest/gtest.h>

namespace {

TEST(PlaceClearOf, OnTheScreenAndClearOfTheTextWhereverThereIsRoom) {
  const QSize dialog(200, 50);
  const QRect window(100, 100, 520, 500);
  const QRect text(110, 150, 500, 300);
  const struct {
    const char* what;
    QRect screen;
  } cases[] = {
      {"room on the right", {0, 0, 1280, 800}},
      {"room on the left only", {-400, 0, 1030, 800}},
      {"room below only", {100, 100, 520, 700}},
      {"no room outside the window", window},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect place(velmora::ui::PlaceClearOf(dialog, text, window, c.screen), dialog);
    EXPECT_FALSE(place.intersects(text));
    EXPECT_TRUE(c.screen.contains(place));
  }
  // Right of the window comes first, level with the text.
  EXPECT_EQ(velmora::ui::PlaceClearOf(dialog, text, window, {0, 0, 1280, 800}), QPoint(628, 150));
  // A text that fills the screen: the least of it is covered.
  const QRect screen(0, 0, 800, 600);
  const QRect full(0, 20, 800, 560);
  const QRect place(velmora::ui::PlaceClearOf(dialog, full, screen, screen), dialog);
  EXPECT_TRUE(screen.contains(place));
  EXPECT_LE(place.intersected(full).height(), 30);
}

}  // namespace

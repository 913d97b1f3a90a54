/*
 * Sets selection colours and works out where windows go. FitOnScreen and CentreOnScreen measure
 * against the screen's free area. PlaceClearOf is plain arithmetic on rectangles, so it can be
 * tested without windows; MoveClearOf gathers those rectangles from live widgets, all in global
 * coordinates, and moves the window to the answer.
 */
#include "platform/ui/Widgets.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <algorithm>
#include <array>

namespace velmora::ui {

void KeepSelectionVisible(QWidget* control) {
  QPalette palette = control->palette();
  for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  }
  control->setPalette(palette);
}

QSize FitOnScreen(const QWidget& window, QSize size) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // Room for the frame and title bar, which the window does not know before it shows.
  const QSize frame(16, 64);
  // A free area of 1280 by 800 limits the size to 1264 by 736; with no screen at all the size is
  // returned unchanged.
  return screen == nullptr ? size : size.boundedTo(screen->availableGeometry().size() - frame);
}

void CentreOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

QPoint PlaceClearOf(QSize size, const QRect& keepClear, const QRect& beside, const QRect& screen) {
  constexpr int kGap = 8;
  const auto onScreen = [&](QPoint at) {
    // QRect::right() is left + width - 1, hence the + 1 here and below. The std::max keeps the
    // upper bound from falling under the lower one, which std::clamp does not allow; a window
    // wider than the screen then starts at its left edge.
    at.setX(std::clamp(at.x(), screen.left(),
                       std::max(screen.left(), screen.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), screen.top(),
                       std::max(screen.top(), screen.bottom() + 1 - size.height())));
    return QRect(at, size);
  };
  const std::array candidates{
      onScreen({beside.right() + 1 + kGap, keepClear.top()}),
      onScreen({beside.left() - kGap - size.width(), keepClear.top()}),
      onScreen({keepClear.left(), beside.bottom() + 1 + kGap}),
      onScreen({keepClear.left(), beside.top() - kGap - size.height()}),
      onScreen({keepClear.left(), keepClear.bottom() + 1 + kGap}),
      onScreen({keepClear.left(), keepClear.top() - kGap - size.height()}),
  };
  const auto covered = [&](const QRect& place) {
    // Measured after clamping, because pushing a place back onto the screen can slide it over
    // `keepClear`.
    const QRect common = place.intersected(keepClear);
    return common.isEmpty() ? 0LL : qint64(common.width()) * common.height();
  };
  // min_element returns the first of equal minimums, so the order of the candidates is the order
  // of preference. With `beside` at x 100 and 520 wide, the first one starts at 619 + 1 + 8 = 628.
  return std::min_element(candidates.begin(), candidates.end(),
                          [&](const QRect& a, const QRect& b) { return covered(a) < covered(b); })
      ->topLeft();
}

void MoveClearOf(QWidget& window, const QWidget& keepClear) {
  const QScreen* screen = keepClear.screen();
  if (screen == nullptr) return;
  // A window shown before knows its frame; for one not shown yet, room for a title bar.
  QSize frame = window.frameGeometry().size() - window.geometry().size();
  if (frame.isNull()) frame = QSize(16, 40);
  const QRect keep(keepClear.mapToGlobal(QPoint(0, 0)), keepClear.size());
  // The size hint stands in for the real size, which a window not shown yet may not have.
  window.move(PlaceClearOf(window.sizeHint() + frame, keep, keepClear.window()->frameGeometry(),
                           screen->availableGeometry()));
}

}  // namespace velmora::ui

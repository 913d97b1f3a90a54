/*
 * Adjusts a widget's selection colours and fits or centres a window on its screen, falling back to
 * the primary screen and changing nothing when there is none.
 */
#include "platform/ui/Widgets.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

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
  // Width and height are limited separately: a free area of 1920 by 1040 allows at most 1904 by
  // 976.
  return screen == nullptr ? size : size.boundedTo(screen->availableGeometry().size() - frame);
}

void CentreOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  // Moving a window places its frame's corner, so the frame is what gets centred.
  window.move(frame.topLeft());
}

}  // namespace velmora::ui

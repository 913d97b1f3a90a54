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

void CentreOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

}  // namespace velmora::ui

#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

namespace velmora::ui {

// Names a widget after the member that holds it, so that tests find controls by name.
template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// Keeps the selection highlighted while another control has the focus.
void KeepSelectionVisible(QWidget* control);

// The size, no larger than the free area of the window's screen with its frame.
QSize FitOnScreen(const QWidget& window, QSize size);

// Moves a window so that it stands in the middle of its screen's free area.
void CentreOnScreen(QWidget& window);

// Where a window of `size` (its frame included) goes on `screen` so that it covers nothing of
// `keepClear`: beside the window `beside` (right, left, below, above), else inside it below or
// above `keepClear`. When no place is clear, the one that covers least of it.
QPoint PlaceClearOf(QSize size, const QRect& keepClear, const QRect& beside, const QRect& screen);
// Moves `window`, a top-level one not shown yet, clear of the control `keepClear` of another.
void MoveClearOf(QWidget& window, const QWidget& keepClear);

// Centres a window the first time it shows; later it stays where the user put it.
class FirstShowCentring {
 public:
  void OnShow(QWidget& window) {
    if (placed_) return;
    placed_ = true;
    CentreOnScreen(window);
  }

 private:
  bool placed_ = false;
};

}  // namespace velmora::ui

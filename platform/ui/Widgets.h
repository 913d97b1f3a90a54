#pragma once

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

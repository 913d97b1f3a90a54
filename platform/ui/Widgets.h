#pragma once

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

/*
 * Makes a WorkDialog at the first notice of a wait, asks it whether to go on, and destroys it when
 * the wait ends.
 */
#include "platform/ui/WaitWindow.h"

#include <QApplication>

namespace velmora::ui {

WaitWindow::WaitWindow(QWidget* owner) : owner_(owner) {}

bool WaitWindow::Waiting(const std::string& database) {
  if (Painting()) return false;
  if (!dialog_) {
    // A modal dialog already open becomes the parent, so the progress window stands over it.
    QWidget* over = QApplication::activeModalWidget();
    dialog_ = std::make_unique<WorkDialog>(over != nullptr ? over : owner_.data(),
                                           QStringLiteral("Velmora"));
  }
  return dialog_->Waiting(database);
}

void WaitWindow::WaitEnded() {
  dialog_.reset();
}

}  // namespace velmora::ui

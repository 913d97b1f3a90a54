#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/engine/Waiting.h"
#include "platform/ui/WorkDialog.h"

namespace velmora::ui {

// For as long as it lives, a statement that keeps this thread waiting for the database longer
// than a moment shows the progress window, over the window the user works in, with "Отмена" to
// stop it; the window goes when the wait ends. Work that shows a progress window of its own has
// its waits told there instead.
class WaitWindow final : public db::WaitObserver {
 public:
  // `owner`: the window the progress window belongs to when no dialog is open.
  explicit WaitWindow(QWidget* owner);
  WaitWindow(const WaitWindow&) = delete;
  WaitWindow& operator=(const WaitWindow&) = delete;

  bool Waiting(const std::string& database) override;
  void WaitEnded() override;

 private:
  QPointer<QWidget> owner_;
  std::unique_ptr<WorkDialog> dialog_;
  db::WaitObserverScope waits_{this};
};

}  // namespace velmora::ui

#pragma once

#include <QProgressBar>

#include "package/Progress.h"

namespace velmora::attach {

// The dialog's progress bar, driven by scans and packing. They run synchronously with no events
// processed, so every change is painted at once.
class ProgressBar : public QProgressBar, public velmora::package::Progress {
 public:
  using QProgressBar::QProgressBar;

  void SetMaximum(int maximum) override {
    setMaximum(maximum);
    repaint();
  }
  void SetPosition(int position) override {
    setValue(position);
    repaint();
  }
};

}  // namespace velmora::attach

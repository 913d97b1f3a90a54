#pragma once

namespace velmora::package {

// Something that shows how far a scan or a packing run has come (the dialog's progress bar).
// The minimum stays 0.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void SetMaximum(int maximum) = 0;
  virtual void SetPosition(int position) = 0;
};

using ScanProgress = Progress;
using PackProgress = Progress;

// For callers that show no progress.
class NoProgress final : public Progress {
 public:
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

}  // namespace velmora::package

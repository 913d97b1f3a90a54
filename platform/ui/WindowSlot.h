#pragma once

#include <QWidget>
#include <filesystem>

namespace velmora::ui {

// A place in the cascade of the user's catalogue windows: the lowest number that no running
// Velmora holds, kept by a lock on a file in `folder` while this object lives. The lock goes with
// the process however it ends, so a crash frees its place. A second Velmora so opens beside the
// first, not exactly on it.
class WindowSlot {
 public:
  // The user's runtime folder; empty when there is none.
  static std::filesystem::path RuntimeFolder();

  explicit WindowSlot(const std::filesystem::path& folder = RuntimeFolder());
  ~WindowSlot();
  WindowSlot(const WindowSlot&) = delete;
  WindowSlot& operator=(const WindowSlot&) = delete;

  // 0 for the first window, and when no folder could hold the locks.
  int Number() const { return number_; }
  // Moves `window` that many steps down and to the right, or up and to the left where its screen
  // has no room; the first window stays where it is.
  void Place(QWidget& window) const;

 private:
  int number_ = 0;
  int lock_ = -1;
};

}  // namespace velmora::ui

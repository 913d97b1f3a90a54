/*
 * Claims a number by locking one of sixteen files and turns it into an offset for the window. The
 * constructor tries the files in order and keeps the first lock it gets; Place only reads the
 * number. With all sixteen taken the number stays 0, as for a first window.
 */
#include "platform/ui/WindowSlot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <algorithm>
#include <string>

namespace velmora::ui {

namespace {

constexpr int kSlots = 16;
// About a title bar: the caption of the window below stays in sight.
constexpr int kStep = 32;

}  // namespace

std::filesystem::path WindowSlot::RuntimeFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
}

WindowSlot::WindowSlot(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  for (int number = 0; number < kSlots; ++number) {
    const std::filesystem::path file =
        folder / ("velmora-window-" + std::to_string(number) + ".lock");
    // O_CLOEXEC keeps a program started from this process from inheriting the descriptor, which
    // would hold the lock after this process ended.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // LOCK_NB makes a taken file fail at once instead of blocking. The lock lasts as long as the
    // descriptor is open, so it is stored and not closed here.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock_ = fd;
      number_ = number;
      return;
    }
    ::close(fd);
  }
}

WindowSlot::~WindowSlot() {
  if (lock_ >= 0) ::close(lock_);
}

void WindowSlot::Place(QWidget& window) const {
  if (number_ == 0) return;
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect free = screen->availableGeometry();
  const QRect frame = window.frameGeometry();
  const int forward =
      std::min(free.right() - frame.right(), free.bottom() - frame.bottom()) / kStep;
  const int back = std::min(frame.left() - free.left(), frame.top() - free.top()) / kStep;
  int steps = 0;
  if (forward > 0) {
    // The result stays within 1 to `forward`, so numbers beyond the room wrap round: number 3 with
    // room for two steps gives (3 - 1) % 2 + 1 = 1.
    steps = (number_ - 1) % forward + 1;
  } else if (back > 0) {
    steps = -((number_ - 1) % back + 1);
  }
  window.move(frame.topLeft() + QPoint(steps, steps) * kStep);
}

}  // namespace velmora::ui

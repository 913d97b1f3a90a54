#include "platform/ui/Background.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/engine/Waiting.h"

namespace velmora::ui {
namespace {

// How often the dialog shows the worker's progress.
constexpr auto kLook = std::chrono::milliseconds(25);

// The worker's progress, kept for the dialog's thread to show.
class SharedProgress final : public work::Progress {
 public:
  void SetMaximum(int maximum) override { maximum_ = maximum; }
  void SetPosition(int position) override { position_ = position; }
  void SetByteTotal(std::uint64_t total) override {
    const std::scoped_lock lock(mutex_);
    byteTotal_ = total;
    bytesDone_ = 0;
    // Counts the calls, so that a new total equal to the previous one still restarts the dialog's
    // byte count.
    ++totals_;
  }
  void AddBytes(std::uint64_t bytes) override {
    const std::scoped_lock lock(mutex_);
    bytesDone_ += bytes;
  }
  void SetCurrent(std::string_view name) override {
    const std::scoped_lock lock(mutex_);
    current_.assign(name);
  }
  bool Cancelled() override { return cancelled_; }

  void Cancel() { cancelled_ = true; }

  // Hands what changed since the last call on to `shown`.
  void ShowOn(WorkDialog& shown) {
    // Copied under the lock and shown after it is released, so the worker does not wait while the
    // dialog updates.
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::string current;
    int totals = 0;
    {
      const std::scoped_lock lock(mutex_);
      total = byteTotal_;
      done = bytesDone_;
      current = current_;
      totals = totals_;
    }
    if (totals != totalsShown_) {
      totalsShown_ = totals;
      bytesShown_ = 0;
      shown.SetByteTotal(total);
    }
    if (done > bytesShown_) {
      // The dialog takes increments: with 300 bytes shown and 700 done, it is given 400.
      shown.AddBytes(done - bytesShown_);
      bytesShown_ = done;
    }
    if (current != currentShown_) {
      currentShown_ = current;
      shown.SetCurrent(current);
    }
    if (const int maximum = maximum_; maximum != maximumShown_) {
      maximumShown_ = maximum;
      shown.SetMaximum(maximum);
    }
    shown.SetPosition(position_);
  }

 private:
  std::atomic<int> maximum_ = 0;
  std::atomic<int> position_ = 0;
  std::atomic<bool> cancelled_ = false;
  // Guards the two byte counts, totals_ and current_; the atomics above need no lock.
  std::mutex mutex_;
  std::uint64_t byteTotal_ = 0;
  std::uint64_t bytesDone_ = 0;
  int totals_ = 0;
  std::string current_;

  // What the dialog last received; used only by ShowOn on the dialog's thread, hence unlocked.
  int totalsShown_ = 0;
  std::uint64_t bytesShown_ = 0;
  std::string currentShown_;
  int maximumShown_ = 0;
};

// A database that keeps the worker waiting is given up when the user cancels.
class WorkerWaits final : public db::WaitObserver {
 public:
  explicit WorkerWaits(work::Progress& progress) : progress_(progress) {}
  bool Waiting(const std::string&) override { return !progress_.Cancelled(); }
  void WaitEnded() override {}

 private:
  work::Progress& progress_;
};

}  // namespace

void RunInBackground(WorkDialog& dialog, const std::function<void(work::Progress&)>& work) {
  SharedProgress progress;
  std::exception_ptr failure;
  QEventLoop loop;
  // The event loop runs for real rather than being turned now and then, so that nothing waits
  // for the next look to be handled.
  QTimer look;
  look.setInterval(kLook);
  QObject::connect(&look, &QTimer::timeout, [&] {
    progress.ShowOn(dialog);
    if (dialog.Cancelled()) progress.Cancel();
  });
  std::thread worker([&] {
    WorkerWaits waits(progress);
    const db::WaitObserverScope scope(&waits);
    try {
      work(progress);
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  look.start();
  loop.exec();
  look.stop();
  worker.join();
  progress.ShowOn(dialog);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora::ui

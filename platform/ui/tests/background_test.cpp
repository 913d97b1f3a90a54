/*
 * Tests RunInBackground through a real WorkDialog. The calls the work makes on its Progress must
 * show up in the dialog while the caller's event loop keeps turning, and a cancel in the dialog
 * must travel the other way, to the thread doing the work. Exceptions thrown by the work must come
 * out of the RunInBackground call itself.
 */
#include "platform/ui/Background.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace velmora::ui {
namespace {

using namespace std::chrono_literals;

TEST(RunInBackground, TheWindowTurnsWhileTheWorkRunsAndSeesItsBytes) {
  WorkDialog dialog(nullptr, QStringLiteral("Работа"));
  int turns = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { ++turns; });
  probe.start(5);
  // This is the id of the calling thread, so the work must record a different one.
  const auto worker = std::this_thread::get_id();
  std::thread::id ranOn;
  RunInBackground(dialog, [&](work::Progress& progress) {
    ranOn = std::this_thread::get_id();
    progress.SetByteTotal(1000);
    for (int i = 0; i < 10; ++i) {
      progress.SetCurrent("файл.bin");
      progress.AddBytes(100);
      // Ten pauses of 30 ms give about 300 ms, ample time for a 5 ms timer to fire the three times
      // expected below.
      std::this_thread::sleep_for(30ms);
    }
  });
  EXPECT_NE(ranOn, worker);
  EXPECT_GE(turns, 3);
  EXPECT_TRUE(dialog.Dialog().labelText().contains(QStringLiteral("файл.bin")));
  EXPECT_GT(dialog.Dialog().value(), 0);
}

TEST(RunInBackground, CancelReachesTheWorkAndWhatItThrowsComesBack) {
  WorkDialog dialog(nullptr, QStringLiteral("Работа"));
  QTimer::singleShot(50, &dialog.Dialog(), [&] { dialog.Dialog().cancel(); });
  // Atomic because the work counts on its own thread while the test reads the count here.
  std::atomic<int> asked = 0;
  EXPECT_THROW(RunInBackground(dialog,
                               [&](work::Progress& progress) {
                                 // The loop has no other way out than the exception, so a cancel
                                 // that failed to arrive would hang the test.
                                 while (true) {
                                   ++asked;
                                   work::ThrowIfCancelled(&progress);
                                   std::this_thread::sleep_for(5ms);
                                 }
                               }),
               work::WorkCancelled);
  EXPECT_GT(asked, 1);

  WorkDialog other(nullptr, QStringLiteral("Работа"));
  EXPECT_THROW(RunInBackground(other, [](work::Progress&) { throw std::runtime_error("диск"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace velmora::ui

#pragma once

#include <signal.h>

#include <array>

namespace velmora::tool {

// While it lives, Ctrl+C (SIGINT), a closed terminal (SIGHUP) and SIGTERM call `stop` instead of
// ending the process, so that the work under way ends by its own path and leaves nothing half
// made.
class StopOnSignals {
 public:
  explicit StopOnSignals(void (*stop)(int));
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGHUP, SIGTERM};
  std::array<struct sigaction, kSignals.size()> old_{};
};

}  // namespace velmora::tool

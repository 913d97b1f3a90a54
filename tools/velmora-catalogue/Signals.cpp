/*
 * Installs one handler for the listed signals on construction and, on destruction, puts back the
 * dispositions it saved, index by index.
 */
#include "tools/velmora-catalogue/Signals.h"

namespace velmora::tool {

StopOnSignals::StopOnSignals(void (*stop)(int)) {
  // The flags stay zero, so SA_RESTART is off and a blocking call that a signal interrupts can
  // return early.
  struct sigaction action {};
  action.sa_handler = stop;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &old_[i]);
}

StopOnSignals::~StopOnSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
}

}  // namespace velmora::tool

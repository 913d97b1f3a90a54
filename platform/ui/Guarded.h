#pragma once

#include <exception>
#include <utility>

#include "platform/ui/Prompts.h"

namespace velmora::ui {

// Shows the message of the exception in flight in the error box; work the user cancelled shows
// nothing.
void ShowCurrentException();

// Runs `handler`; an exception is shown in the error box and never crosses the event loop.
// Returns false when the handler failed.
template <typename Handler>
bool RunGuarded(Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
    return true;
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

// Every event handler is connected through this wrapper.
template <typename Handler>
auto Guarded(Handler handler) {
  return [handler = std::move(handler)](auto&&...) { RunGuarded(handler); };
}

}  // namespace velmora::ui

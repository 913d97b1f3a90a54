/*
 * Keeps wait state per thread: scopes restore the observer they replaced, so nested ones must end
 * in reverse order, while marks are counted and may overlap.
 */
#include "platform/engine/Waiting.h"

namespace velmora::db {
namespace {

thread_local WaitObserver* observer = nullptr;
thread_local int waits = 0;

}  // namespace

WaitObserverScope::WaitObserverScope(WaitObserver* installed) : previous_(observer) {
  observer = installed;
}

WaitObserverScope::~WaitObserverScope() {
  observer = previous_;
}

WaitObserver* CurrentWaitObserver() {
  return observer;
}

bool WaitingNow() {
  return waits > 0;
}

WaitingMark::WaitingMark() {
  ++waits;
}

WaitingMark::~WaitingMark() {
  --waits;
}

}  // namespace velmora::db

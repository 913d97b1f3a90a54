#pragma once

#include <chrono>
#include <string>

namespace velmora::db {

// Told when the database has not answered this thread within a moment, so that a window can show
// that it waits and offer to stop. The engine knows no window: the window's thread installs one
// that shows the progress window, a worker one that asks its own cancel.
class WaitObserver {
 public:
  virtual ~WaitObserver() = default;
  // Called again and again, several times a second, while the wait lasts; `database` is the
  // catalogue's name as the user knows it. False stops the wait: the statement is cancelled and
  // the work throws work::WorkCancelled once the database has undone it.
  virtual bool Waiting(const std::string& database) = 0;
  // The wait that Waiting was called for is over, answered or not.
  virtual void WaitEnded() = 0;
};

// While it lives, the waits of the calling thread are told to `observer` (null: to nobody; the
// thread then waits as long as the database takes).
class WaitObserverScope {
 public:
  explicit WaitObserverScope(WaitObserver* observer);
  ~WaitObserverScope();
  WaitObserverScope(const WaitObserverScope&) = delete;
  WaitObserverScope& operator=(const WaitObserverScope&) = delete;

 private:
  WaitObserver* previous_;
};

// The calling thread's observer, or null.
WaitObserver* CurrentWaitObserver();

// How long the database may take before the observer is told: answers within it cost nothing.
inline constexpr std::chrono::milliseconds kWaitMoment{150};
// How often the observer is told after that.
inline constexpr std::chrono::milliseconds kWaitTurn{25};

// Whether a statement of this thread is waiting for its database right now: what the event loop
// runs meanwhile (a list's reading in idle moments) leaves its connection alone.
bool WaitingNow();

// Marks the calling thread as waiting while it lives.
class WaitingMark {
 public:
  WaitingMark();
  ~WaitingMark();
  WaitingMark(const WaitingMark&) = delete;
  WaitingMark& operator=(const WaitingMark&) = delete;
};

}  // namespace velmora::db

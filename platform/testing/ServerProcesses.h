#pragma once

#include <sys/types.h>

#include <vector>

namespace velmora::db {
class Connection;
}

namespace velmora::testing {

// The test server's own process (the postmaster), from its pid file; `admin` must be a superuser's
// session, as the test server's is.
int ServerProcess(db::Connection& admin);
// The backends of the other sessions on the database `admin` is connected to.
std::vector<int> SessionProcesses(db::Connection& admin);
// Ends those sessions as a restarted server would, and waits until they are gone.
void EndSessions(db::Connection& admin);

// Server processes stopped (SIGSTOP) while this lives and let go on (SIGCONT) when it ends,
// however the test ends; should this process die first, a watchdog of its own lets them go on a
// minute later, so that no other test is left waiting.
class StoppedProcesses {
 public:
  explicit StoppedProcesses(std::vector<int> processes);
  ~StoppedProcesses();
  StoppedProcesses(const StoppedProcesses&) = delete;
  StoppedProcesses& operator=(const StoppedProcesses&) = delete;

 private:
  void LetGo() noexcept;

  std::vector<int> processes_;
  pid_t watchdog_ = -1;
};

}  // namespace velmora::testing

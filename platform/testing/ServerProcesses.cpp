/*
 * Finds the processes behind a PostgreSQL server through SQL, ends its other client sessions, and
 * freezes chosen processes with signals. The pids come from the server, so StoppedProcesses works
 * only where that server runs on this machine and may be signalled by this user.
 */
#include "platform/testing/ServerProcesses.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/engine/Connection.h"

namespace velmora::testing {
namespace {

constexpr unsigned kWatchdogSeconds = 60;

// Completes both session queries; leaving out the asking backend keeps EndSessions from ending its
// own connection.
const char kOtherSessions[] =
    "FROM pg_stat_activity WHERE datname=current_database() AND pid<>pg_backend_pid() "
    "AND backend_type='client backend'";

}  // namespace

int ServerProcess(db::Connection& admin) {
  const db::CursorPtr pid =
      admin.Prepare("SELECT CAST(split_part(pg_read_file('postmaster.pid'), chr(10), 1) AS int)");
  if (!pid->Step()) throw std::runtime_error("The server does not say its process");
  return static_cast<int>(pid->Int(0));
}

std::vector<int> SessionProcesses(db::Connection& admin) {
  const db::CursorPtr sessions = admin.Prepare(std::string("SELECT pid ") + kOtherSessions);
  std::vector<int> pids;
  while (sessions->Step()) pids.push_back(static_cast<int>(sessions->Int(0)));
  return pids;
}

void EndSessions(db::Connection& admin) {
  admin.Prepare(std::string("SELECT pg_terminate_backend(pid) ") + kOtherSessions)->Run();
  // pg_terminate_backend only sends a signal, so the sessions are polled until none is left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!SessionProcesses(admin).empty()) {
    if (std::chrono::steady_clock::now() > until) {
      throw std::runtime_error("The server's sessions do not end");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

StoppedProcesses::StoppedProcesses(std::vector<int> processes) : processes_(std::move(processes)) {
  // Forked before the first SIGSTOP, so the watchdog is already there if this process dies midway.
  watchdog_ = ::fork();
  if (watchdog_ == 0) {
    // Only what is safe in the child of a process with threads.
    ::sleep(kWatchdogSeconds);
    for (const int pid : processes_) ::kill(pid, SIGCONT);
    ::_exit(0);
  }
  for (const int pid : processes_) {
    if (::kill(pid, SIGSTOP) != 0) {
      // The destructor does not run when the constructor throws; SIGCONT does no harm to processes
      // not yet stopped.
      LetGo();
      throw std::runtime_error("Cannot stop the server's process " + std::to_string(pid));
    }
  }
}

StoppedProcesses::~StoppedProcesses() {
  LetGo();
}

void StoppedProcesses::LetGo() noexcept {
  for (const int pid : processes_) ::kill(pid, SIGCONT);
  // After a failed fork watchdog_ is -1, and kill(-1) would signal every process this user may
  // reach. Otherwise the child is killed and then reaped, leaving no zombie.
  if (watchdog_ > 0) {
    ::kill(watchdog_, SIGKILL);
    ::waitpid(watchdog_, nullptr, 0);
  }
}

}  // namespace velmora::testing

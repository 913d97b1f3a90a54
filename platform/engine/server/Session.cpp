// The exchange with the server: its time limits, the waits the window is told of, the cancel that
// returns however the server behaves, and the session made again after a restart.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/engine/EngineError.h"
#include "platform/engine/Waiting.h"
#include "platform/engine/server/Server.h"
#include "platform/engine/server/ServerInternals.h"
#include "platform/work/Progress.h"

namespace velmora::db {
namespace {

using Clock = std::chrono::steady_clock;

// How long a cancelled statement that may commit may take to end before its session is given up,
// so that its outcome can be told: a server that answers ends it within milliseconds; one stopped
// or cut off never does. Any other statement is given up at once: its session goes either way.
constexpr std::chrono::seconds kCancelGrace{2};

// The limits a session gets unless its address, service file or environment set its own: a
// server that does not take the connection fails it after 10 seconds; a silent network is found
// out within a minute, by probes after 30 idle seconds and by data left unacknowledged for 60.
constexpr std::pair<const char*, const char*> kLimits[] = {
    {"connect_timeout", "10"},     {"keepalives", "1"},       {"keepalives_idle", "30"},
    {"keepalives_interval", "10"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "60000"},
};

// The server's code for a statement a read-only transaction refused.
constexpr char kReadOnlyRefused[] = "25006";

std::string SqlState(const PGresult* result) {
  const char* state = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state == nullptr ? std::string() : std::string(state);
}

// A statement that changes nothing kept, whatever the session's state; PREPARE and DESCRIBE stand
// for the protocol's steps of the same names.
bool WritesNothing(const std::string& sql) {
  const std::string word = FirstWord(sql);
  for (const char* reader : {"", "SELECT", "FETCH", "CLOSE", "SHOW", "SET", "BEGIN", "ROLLBACK",
                             "PREPARE", "DESCRIBE"}) {
    if (word == reader) return true;
  }
  return false;
}

pg_conn* ConnectNow(const std::vector<std::string>& keywords,
                    const std::vector<std::string>& values) {
  std::vector<const char*> k;
  std::vector<const char*> v;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    k.push_back(keywords[i].c_str());
    v.push_back(values[i].c_str());
  }
  k.push_back(nullptr);
  v.push_back(nullptr);
  return PQconnectdbParams(k.data(), v.data(), 1);
}

// PQcancel waits until the server has taken the request, which a stopped server never does: the
// request goes from a thread that nobody waits for, holding its own copy of what it needs.
void RequestCancel(pg_conn* connection) {
  std::unique_ptr<pg_cancel, Server::CancelFree> cancel(PQgetCancel(connection));
  if (!cancel) return;
  std::thread([cancel = std::move(cancel)] {
    char error[256];
    PQcancel(cancel.get(), error, sizeof error);
  }).detach();
}

// Whether a session the server ended told why: it ended it between statements (a restart, a
// terminated backend), so that the statement sent never ran.
bool EndedByServer(const PGresult* result) {
  return SqlState(result).starts_with("57P");
}

// While the server is waited for: the thread is marked waiting, and the session, whose flag is
// set, refuses another statement meanwhile.
class WaitingOnServer {
 public:
  explicit WaitingOnServer(bool& flag) : flag_(flag) { flag_ = true; }
  ~WaitingOnServer() { flag_ = false; }
  WaitingOnServer(const WaitingOnServer&) = delete;
  WaitingOnServer& operator=(const WaitingOnServer&) = delete;

 private:
  const WaitingMark mark_;
  bool& flag_;
};

}  // namespace

void Server::Closer::operator()(pg_conn* connection) const {
  // The goodbye goes only if the socket takes it at once.
  PQsetnonblocking(connection, 1);
  PQfinish(connection);
}

void ResultClear::operator()(pg_result* result) const {
  PQclear(result);
}

struct Server::Wait {
  explicit Wait(bool commits = false) : mayCommit(commits) {}

  WaitObserver* observer = CurrentWaitObserver();
  bool mayCommit;
  Clock::time_point nextTell = Clock::now() + kWaitMoment;
  bool told = false;
  bool cancelled = false;
  Clock::time_point giveUp{};

  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;
  ~Wait() {
    if (told) observer->WaitEnded();
  }
  // Whether the observer is due now, and tells it; true when it asks to stop.
  bool AsksToStop(const std::string& database) {
    if (observer == nullptr || Clock::now() < nextTell) return false;
    told = true;
    const bool goOn = observer->Waiting(database);
    nextTell = Clock::now() + kWaitTurn;
    return !goOn;
  }
  // Milliseconds until the observer is due or the grace ends; -1 without an observer.
  int Timeout() const {
    if (observer == nullptr) return -1;
    const Clock::time_point until = cancelled ? std::min(nextTell, giveUp) : nextTell;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  }
};

std::vector<std::pair<std::string, std::string>> Server::DefaultLimits(const std::string& address) {
  // libpq reads the address, its service file and the environment as it would for a session; the
  // value it refuses here stops it before anything reaches the network.
  const char* keywords[] = {"dbname", "target_session_attrs", nullptr};
  const char* values[] = {address.c_str(), "velmora-no-such-value", nullptr};
  const Session dry(PQconnectStartParams(keywords, values, 1));
  std::map<std::string, bool, std::less<>> set;
  if (PQconninfoOption* options = dry ? PQconninfo(dry.get()) : nullptr) {
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      set[option->keyword] = option->val != nullptr && *option->val != '\0';
    }
    PQconninfoFree(options);
  }
  std::vector<std::pair<std::string, std::string>> limits;
  for (const auto& [keyword, value] : kLimits) {
    if (!set[keyword]) limits.emplace_back(keyword, value);
  }
  return limits;
}

Server::Session Server::Connect(const std::vector<std::string>& keywords,
                                const std::vector<std::string>& values) {
  Wait wait;
  if (wait.observer == nullptr) return Session(ConnectNow(keywords, values));
  // Shared with the thread, which closes a session made after the wait was given up.
  struct Attempt {
    std::mutex mutex;
    std::condition_variable done;
    Session made;
    bool finished = false;
  };
  auto attempt = std::make_shared<Attempt>();
  std::thread connecting([attempt, keywords, values] {
    Session made(ConnectNow(keywords, values));
    const std::scoped_lock lock(attempt->mutex);
    attempt->made = std::move(made);
    attempt->finished = true;
    attempt->done.notify_one();
  });
  // Left to finish on its own however the wait ends, unless it is waited for below.
  const struct Leave {
    std::thread& thread;
    ~Leave() {
      if (thread.joinable()) thread.detach();
    }
  } leave{connecting};
  const WaitingOnServer waiting(waiting_);
  std::unique_lock lock(attempt->mutex);
  while (!attempt->done.wait_until(lock, wait.nextTell, [&] { return attempt->finished; })) {
    lock.unlock();
    if (wait.AsksToStop(name_)) throw work::WorkCancelled{};
    lock.lock();
  }
  lock.unlock();
  connecting.join();
  return std::move(attempt->made);
}

ServerResult Server::Exchange(const std::string& sql, Resend resend, const Send& send) {
  return Run(sql, resend, send, false);
}

void Server::Execute(const std::string& script, Resend resend) {
  const ServerResult result = Run(
      script, resend, [&script](pg_conn* c) { return PQsendQuery(c, script.c_str()); }, false);
  if (!Succeeded(result.get())) Fail(script);
}

ServerResult Server::Run(const std::string& sql, Resend resend, const Send& send, bool again) {
  if (waiting_) Busy();
  pg_conn* connection = Handle();
  const bool idle = PQtransactionStatus(connection) == PQTRANS_IDLE;
  const bool mayCommit =
      resend == Resend::Never && (sql == "COMMIT" || (idle && !WritesNothing(sql)));
  ServerResult result = SendAndWait(send, mayCommit);
  // A session given up under a stopped statement is gone already, its outcome said.
  if (!connection_ || Connected()) return result;
  std::string why = result ? PQresultErrorMessage(result.get()) : std::string();
  if (why.empty()) why = PQerrorMessage(connection);
  const bool ended = EndedByServer(result.get());
  Drop();
  if (!idle || resend == Resend::Never || again) Lost(why, mayCommit && !ended);
  if (resend == Resend::Freely) return Run(sql, resend, send, true);
  // A read goes again where the server itself refuses it if it would write.
  Execute("BEGIN READ ONLY", Resend::Freely);
  ServerResult read = Run(sql, resend, send, true);
  const bool refused = SqlState(read.get()) == kReadOnlyRefused;
  Execute(Succeeded(read.get()) ? "COMMIT" : "ROLLBACK", Resend::Freely);
  if (refused) Lost(why, false);
  return read;
}

ServerResult Server::SendAndWait(const Send& send, bool mayCommit) {
  pg_conn* connection = connection_.get();
  const WaitingOnServer waiting(waiting_);
  if (send(connection) == 0) return nullptr;
  Wait wait(mayCommit);
  bool answered = true;
  while (answered && PQflush(connection) == 1) {
    answered = AwaitSocket(POLLIN | POLLOUT, wait);
    if (answered && PQconsumeInput(connection) == 0) break;
  }
  ServerResult last;
  while (answered) {
    while (PQisBusy(connection) != 0) {
      answered = AwaitSocket(POLLIN, wait);
      if (!answered || PQconsumeInput(connection) == 0) break;
    }
    if (!answered) break;
    ServerResult next(PQgetResult(connection));
    if (!next) break;
    // As PQexec does: the last result, or the error that ended the statements.
    if (!last || PQresultStatus(last.get()) != PGRES_FATAL_ERROR) last = std::move(next);
  }
  if (!wait.cancelled) return last;
  return Stopped(std::move(last), answered, mayCommit);
}

bool Server::AwaitSocket(short events, Wait& wait) {
  for (;;) {
    Tell(wait);
    if (wait.cancelled && Clock::now() >= wait.giveUp) return false;
    pollfd socket{PQsocket(connection_.get()), events, 0};
    if (socket.fd < 0) return true;
    // Ready, or a failure that libpq then reports.
    if (::poll(&socket, 1, wait.Timeout()) != 0) return true;
  }
}

void Server::Tell(Wait& wait) {
  // After a cancel the observer is still told, so that the window keeps repainting, but what it
  // answers no longer matters.
  if (!wait.AsksToStop(name_) || wait.cancelled) return;
  wait.cancelled = true;
  wait.giveUp = Clock::now() + (wait.mayCommit ? kCancelGrace : Clock::duration::zero());
  RequestCancel(connection_.get());
}

// A session whose statement was cancelled is given up, however it ended: a cancel request that
// came late would stop the next statement, and a server that did not answer may answer any time.
ServerResult Server::Stopped(ServerResult result, bool answered, bool mayCommit) {
  Drop();
  if (answered && mayCommit && Succeeded(result.get())) return result;
  if (!answered && mayCommit) {
    Lost(Translated(QT_TRANSLATE_NOOP("Server", "сервер не ответил на отмену\n"), {}), true);
  }
  throw work::WorkCancelled{};
}

void Server::Drop() {
  {
    const std::scoped_lock lock(cancelMutex_);
    cancel_.reset();
  }
  connection_.reset();
}

void Server::Lost(const std::string& why, bool mayHaveWritten) {
  if (mayHaveWritten) {
    throw ConnectionLost(Translated(
        QT_TRANSLATE_NOOP("Server",
                          "Связь с сервером каталога %1 прервалась, когда изменение уже могло "
                          "быть записано: %2Когда сервер снова будет доступен, посмотрите, "
                          "сохранилось ли оно."),
        {name_, why}));
  }
  throw ConnectionLost(Translated(
      QT_TRANSLATE_NOOP("Server",
                        "Связь с сервером каталога %1 потеряна, ничего не записано: %2Когда сервер "
                        "снова будет доступен, повторите действие."),
      {name_, why}));
}

void Server::Busy() const {
  throw EngineError(Translated(
      QT_TRANSLATE_NOOP("Server",
                        "Сервер каталога %1 ещё не ответил на прежний запрос; повторите действие, "
                        "когда он ответит."),
      {name_}));
}

}  // namespace velmora::db

/*
 * Checks what a PostgreSQL connection does when the server is slow, silent or gone: which time
 * limits are added to an address, which statements go on in a new session after the old one was
 * ended, and how waits are given up. The fixture keeps a second connection, admin_, which sets up
 * the data, finds or ends the session under test and reads the outcome independently. Server
 * processes are held still for the length of a scope, while an observer that counts its calls ends
 * the waits.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Waiting.h"
#include "platform/engine/server/Server.h"
#include "platform/testing/ServerDatabase.h"
#include "platform/testing/ServerProcesses.h"
#include "platform/work/Progress.h"

namespace velmora::db {
namespace {

using testing::ServerDatabase;
using testing::StoppedProcesses;

// Tells how often it was told, and asks to stop once it was told `patience` times.
class Impatient final : public WaitObserver {
 public:
  explicit Impatient(int patience) : patience_(patience) {}
  // True means go on waiting. The count rises before the comparison, so a patience of 3 answers
  // true, true, false.
  bool Waiting(const std::string&) override { return ++told < patience_; }
  void WaitEnded() override { ++ended; }

  int told = 0;
  int ended = 0;

 private:
  int patience_;
};

// An environment variable set, or unset, for one case.
class Variable {
 public:
  // The old value is read in the initializers, before the body changes it. had_ is kept apart
  // because qgetenv returns an empty array both for an unset variable and for an empty one.
  Variable(const char* name, const std::optional<std::string>& value)
      : name_(name), before_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    if (value) {
      qputenv(name, QByteArray::fromStdString(*value));
    } else {
      qunsetenv(name);
    }
  }
  ~Variable() {
    if (had_) {
      qputenv(name_, before_);
    } else {
      qunsetenv(name_);
    }
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
  const char* name_;
  QByteArray before_;
  bool had_;
};

// Keeps the order of DefaultLimits, so the comparison in the test below checks the order as well.
std::vector<std::string> Keywords(const std::string& address) {
  std::vector<std::string> keywords;
  for (const auto& [keyword, value] : Server::DefaultLimits(address)) keywords.push_back(keyword);
  return keywords;
}

TEST(ServerTimeLimitsTest, VelmorasTimeLimitsGoOnlyWhereTheAddressServiceOrEnvironmentSetNone) {
  const QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string services = folder.filePath(QStringLiteral("services.conf")).toStdString();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // anything reads it.
  std::ofstream(services) << "[office]\nhost=db.example\ndbname=articles\n"
                             "keepalives_count=9\nconnect_timeout=4\n";
  const Variable serviceFile("PGSERVICEFILE", services);
  struct Case {
    const char* address;
    std::optional<std::string> connectTimeout;  // PGCONNECT_TIMEOUT
    std::vector<std::string> added;
  };
  const std::vector<std::string> all{"connect_timeout",     "keepalives",       "keepalives_idle",
                                     "keepalives_interval", "keepalives_count", "tcp_user_timeout"};
  // Each expected list is `all` less what is set elsewhere. The office service sets
  // keepalives_count and connect_timeout, which leaves four of the six; a value of 0, as in
  // keepalives=0, counts as set.
  const Case cases[] = {
      {"postgresql://db.example/articles", std::nullopt, all},
      {"postgresql://db.example/articles?connect_timeout=3&keepalives_idle=5",
       std::nullopt,
       {"keepalives", "keepalives_interval", "keepalives_count", "tcp_user_timeout"}},
      {"host=db.example dbname=articles keepalives=0 tcp_user_timeout=0",
       std::nullopt,
       {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count"}},
      {"service=office",
       std::nullopt,
       {"keepalives", "keepalives_idle", "keepalives_interval", "tcp_user_timeout"}},
      {"postgresql://db.example/articles",
       "7",
       {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
        "tcp_user_timeout"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Set or removed for each case, so that a value in the environment running the tests cannot
    // change the result.
    const Variable timeout("PGCONNECT_TIMEOUT", c.connectTimeout);
    EXPECT_EQ(Keywords(c.address), c.added);
  }
}

class ServerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_SKIP_WITHOUT_SERVER();
    database_.emplace();
    admin_.emplace(database_->Uri());
    // The tests compare with this state: a repeated INSERT would raise the count from 1 to 2, and
    // a setval that took effect would move the sequence's last_value from 1 to 42.
    admin_->Execute("CREATE TABLE t(x int); INSERT INTO t VALUES (1); CREATE SEQUENCE s");
  }

  std::int64_t Count() { return Number("SELECT count(*) FROM t"); }
  std::int64_t Number(const std::string& sql) {
    const CursorPtr read = admin_->Prepare(sql);
    // No row gives -1, which none of the expected values equals.
    return read->Step() ? read->Int(0) : -1;
  }
  // The processes of the sessions other than the test's own.
  std::vector<int> Sessions() { return testing::SessionProcesses(*admin_); }

  std::optional<ServerDatabase> database_;
  std::optional<Connection> admin_;
};

TEST_F(ServerSessionTest, AQueryGoesOnInANewSessionAfterARestartAndAWriteAsks) {
  struct Case {
    const char* what;
    const char* sql;
    bool preparedBefore;
    bool goesOn;
  };
  const Case cases[] = {
      {"a query prepared before", "SELECT count(*) FROM t", true, true},
      {"a query prepared after", "SELECT count(*) FROM t", false, true},
      {"a write prepared before", "INSERT INTO t VALUES (2)", true, false},
      {"a write prepared after", "INSERT INTO t VALUES (2)", false, false},
      // The server refuses it in the read-only transaction it goes again in.
      {"a query that writes", "SELECT setval('s', 42)", true, false},
  };
  Connection connection(database_->Uri());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes sure there is a live session to end, also after a case that has just lost its own.
    connection.Prepare("SELECT 1")->Run();
    CursorPtr statement = c.preparedBefore ? connection.Prepare(c.sql) : nullptr;
    testing::EndSessions(*admin_);
    // Preparing late happens in here, so that an error from Prepare or from Run meets the same
    // expectation.
    const auto run = [&] {
      if (!statement) statement = connection.Prepare(c.sql);
      statement->Run();
    };
    if (c.goesOn) {
      EXPECT_NO_THROW(run());
    } else {
      EXPECT_THROW(run(), ConnectionLost);
    }
    // Read through admin_, whose own session was not ended: whether the statement went on or
    // threw, it must have written nothing.
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Number("SELECT last_value FROM s"), 1);
  }

  // Inside a transaction the read would not see what the transaction saw.
  connection.BeginRead();
  testing::EndSessions(*admin_);
  EXPECT_THROW(connection.Prepare("SELECT count(*) FROM t")->Run(), ConnectionLost);
  // Once the connection is out of the transaction, a query may go on in a new session again.
  connection.Rollback();
  const CursorPtr after = connection.Prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(after->Step());
  EXPECT_EQ(after->Int(0), 1);
}

TEST_F(ServerSessionTest, AStatementTheServerLeavesUnansweredStopsWhenTheObserverAsks) {
  Connection connection(database_->Uri());
  const CursorPtr insert = connection.Prepare("INSERT INTO t VALUES (2)");
  const auto Insert = [&insert] {
    insert->Reset();
    insert->Run();
  };
  const std::vector<int> session = Sessions();
  // The process numbers are taken while the server still answers, and there must be just one, so
  // that the right session is stopped.
  ASSERT_EQ(session.size(), 1u);
  Impatient observer(3);
  {
    const WaitObserverScope waits(&observer);
    connection.Begin();
    // This one is answered; only the second, sent after the process is stopped, has to wait.
    Insert();
    const StoppedProcesses stopped(session);
    EXPECT_THROW(Insert(), work::WorkCancelled);
    // The process is still stopped here. The count of 3 checked below shows that the rollback does
    // not ask the observer again.
    connection.Rollback();
  }
  // A statement that commits nothing is given up at once; a slow machine may tell of others too.
  EXPECT_EQ(observer.told, 3);
  EXPECT_GE(observer.ended, 1);
  EXPECT_EQ(Count(), 1);
  const CursorPtr after = connection.Prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(after->Step());
  EXPECT_EQ(after->Int(0), 1);

  // A commit left unanswered may have reached the server: the message says so, and rightly.
  const std::vector<int> next = Sessions();
  ASSERT_EQ(next.size(), 1u);
  Impatient again(2);
  std::string said;
  {
    const WaitObserverScope waits(&again);
    connection.Begin();
    Insert();
    const StoppedProcesses stopped(next);
    try {
      connection.Commit();
      // Recording a failure throws nothing, so the test goes on with `said` empty and the text
      // check fails as well.
      ADD_FAILURE() << "the commit returned";
    } catch (const ConnectionLost& lost) {
      said = lost.Summary();
    }
  }
  EXPECT_NE(said.find("могло быть записано"), std::string::npos) << said;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Leaving the scope lets the process run again and finish the commit it had received. That takes
  // a moment, so the count is polled for up to 20 seconds.
  while (Count() != 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Count(), 2);
}

TEST_F(ServerSessionTest, ANewSessionTheServerDoesNotTakeIsGivenUp) {
  // Looked up before the stop. Only taking new sessions depends on this process; admin_ already
  // has its own.
  const int server = testing::ServerProcess(*admin_);
  Impatient observer(3);
  {
    const StoppedProcesses stopped({server});
    {
      const WaitObserverScope waits(&observer);
      Connection connection(database_->Uri());
      EXPECT_THROW(connection.Open(), work::WorkCancelled);
    }
    // Without an observer the address's own limit ends the wait.
    Connection limited(database_->Uri() + "?connect_timeout=2");
    EXPECT_THROW(limited.Open(), EngineError);
  }
  // The second attempt ran after the observer's scope had ended, so it adds nothing to these
  // counts.
  EXPECT_EQ(observer.told, 3);
  EXPECT_EQ(observer.ended, 1);
  Connection connection(database_->Uri());
  EXPECT_NO_THROW(connection.Open());
}

}  // namespace
}  // namespace velmora::db

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "platform/testing/ServerDatabase.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

// Interrupts the connection from another thread until told to stop: an interrupt that comes
// before the statement runs has nothing to stop.
class Interrupter {
 public:
  explicit Interrupter(Connection& connection)
      : thread_([&connection](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            std::this_thread::sleep_for(100ms);
            connection.Interrupt();
          }
        }) {}

 private:
  std::jthread thread_;
};

// A statement that would run for ever stops when interrupted, and the connection serves the
// next one.
void ExpectInterruptible(Connection& connection, const std::string& endless) {
  const auto started = std::chrono::steady_clock::now();
  {
    const Interrupter interrupter(connection);
    const CursorPtr statement = connection.Prepare(endless);
    EXPECT_THROW(statement->Step(), EngineError);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  const CursorPtr next = connection.Prepare("SELECT 7");
  ASSERT_TRUE(next->Step());
  EXPECT_EQ(next->Int(0), 7);
}

TEST(InterruptTest, AStatementOnAFileStopsWhenInterruptedFromAnotherThread) {
  const testing::CatalogueFile file;
  Connection connection(file.Path());
  ExpectInterruptible(connection,
                      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                      "SELECT count(*) FROM c");
}

TEST(InterruptTest, AStatementOnAServerStopsWhenInterruptedFromAnotherThread) {
  VELMORA_SKIP_WITHOUT_SERVER();
  const testing::ServerDatabase database;
  Connection connection(database.Uri());
  ExpectInterruptible(connection, "SELECT pg_sleep(600)");
}

}  // namespace
}  // namespace velmora::db

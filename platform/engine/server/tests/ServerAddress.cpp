/*
 * Each function hands its argument straight to the engine and returns the answer, adding no rule
 * of its own.
 */
#include "platform/engine/server/tests/ServerAddress.h"

#include "platform/engine/Connection.h"
#include "platform/engine/Server.h"

namespace velmora::testing {

bool IsServerAddress(std::string_view name) {
  return db::Server::IsAddress(name);
}

bool TakenForServer(const db::Connection& connection) {
  return connection.OnServer();
}

}  // namespace velmora::testing

#pragma once

#include <string_view>

namespace velmora::db {
class Connection;
}

namespace velmora::testing {

// The engine's own rule for telling a server's address from a file's name, and whether a
// connection was taken for a server's, for tests of that rule; neither connects.
bool IsServerAddress(std::string_view name);
bool TakenForServer(const db::Connection& connection);

}  // namespace velmora::testing

#pragma once

#include <stdexcept>
#include <string>

namespace velmora::db {

// Every refusal by the database engine: a missing file, a rejected statement, a post outside
// edit state. The message names the file, table or column concerned.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace velmora::db

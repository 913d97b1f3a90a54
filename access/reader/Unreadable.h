#pragma once

#include <stdexcept>

namespace velmora::access::reader {

// Why the file, or a value in it, cannot be read: for the user, in Russian, naming the file.
class Unreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace velmora::access::reader

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::package {

// Reads up to size bytes; fewer only when the file ends first. -1 on a read error.
std::int64_t ReadUpTo(int fd, char* data, std::size_t size);

// Writes all of data, going on after partial writes; false (errno set) when it cannot.
bool WriteAll(int fd, std::string_view data);

}  // namespace velmora::package

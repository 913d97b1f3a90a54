#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::package {

// Reads up to size bytes; fewer only when the file ends first. -1 on a read error.
std::int64_t ReadUpTo(int fd, char* data, std::size_t size);

// Writes all of data, going on after partial writes; false (errno set) when it cannot.
bool WriteAll(int fd, std::string_view data);

// The cause of a system error, in Russian, for messages and report lines.
std::string ErrorText(int error);

// Whether the error is the target's as a whole (full, over quota, over the size limit, broken),
// so that every later write to it would fail alike.
bool IsTargetFailure(int error);

}  // namespace velmora::package

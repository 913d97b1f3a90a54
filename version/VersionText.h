#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The answer to --version: "PROGRAM VERSION", then the licence.
std::string VersionText(std::string_view program);

// The hint that follows a command-line error.
std::string HelpHint(std::string_view program);

}  // namespace velmora

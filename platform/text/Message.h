#pragma once

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// `text` (translated) as UTF-8 with its %1…%9 replaced by `args` in one pass, byte for byte:
// a file name need not be UTF-8, and an argument's own "%1" stays as it is.
inline std::string Message(const QString& text, std::initializer_list<std::string_view> args = {}) {
  const std::string pattern = text.toStdString();
  const std::vector<std::string_view> values(args);
  std::string message;
  message.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool marker = pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
                        pattern[i + 1] <= '9';
    const std::size_t index = marker ? static_cast<std::size_t>(pattern[i + 1] - '1') : 0;
    if (marker && index < values.size()) {
      message += values[index];
      ++i;
    } else {
      message += pattern[i];
    }
  }
  return message;
}

}  // namespace velmora::text

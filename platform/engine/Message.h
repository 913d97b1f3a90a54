#pragma once

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::db {

// `text` (translated) as UTF-8 with its %1…%9 replaced by `args` in one pass, byte for byte:
// a file name need not be UTF-8, and an argument's own "%1" stays as it is.
std::string Message(const QString& text, std::initializer_list<std::string_view> args = {});

}  // namespace velmora::db

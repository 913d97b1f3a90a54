#pragma once

#include <string>
#include <string_view>

namespace velmora::db {

// Jet's LIKE `pattern` as a PostgreSQL regular expression for the case-sensitive operator ~,
// matching exactly the texts JetPattern(pattern) matches. Every letter is spelled as the class of
// all code points that fold like it, so the answer never depends on the server's locale; a
// leading or trailing % leaves the expression unanchored there. Server texts are valid UTF-8
// without NUL, so the expression keeps the pattern's meaning on them: an invalid byte in the
// pattern stands for U+FFFD, as JetPattern reads it, and a NUL is a character no text holds.
// Throws EngineError for a pattern JetPattern refuses.
std::string JetLikeRegex(std::string_view pattern);

}  // namespace velmora::db

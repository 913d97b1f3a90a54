#pragma once

#include <string_view>

struct sqlite3;

namespace velmora::db {

// Jet's LIKE: % any run, _ one character, [abc], [a-z], [!abc]; case ignored for every alphabet
// (Unicode simple case folding); both arguments UTF-8.
class JetPattern {
 public:
  // Throws EngineError for a pattern Jet would refuse (an unclosed '[').
  explicit JetPattern(std::string_view pattern);
  bool Matches(std::string_view text) const;
  // ... compiled representation is private to the implementation
};

// Installs like(pattern, text) on the connection; a NULL argument never matches.
void InstallJetLike(sqlite3* db);

}  // namespace velmora::db

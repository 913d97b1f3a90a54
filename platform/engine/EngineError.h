#pragma once

#include <stdexcept>
#include <string>

namespace velmora::db {

// Every refusal by the database engine: a missing file, a rejected statement, a post outside
// edit state. The message is in the interface language and names the file, table or column
// concerned; the database's own words, and the statement, follow as a detail below it. Refusals
// that come from SQLite carry its extended result code, so callers can tell a busy or read-only
// catalogue from a broken one; the engine's own refusals carry 0.
class EngineError : public std::runtime_error {
 public:
  explicit EngineError(const std::string& message, int extendedCode = 0)
      : EngineError(message, std::string(), extendedCode) {}
  EngineError(const std::string& message, const std::string& detail, int extendedCode = 0)
      : std::runtime_error(detail.empty() ? message : message + '\n' + detail),
        summary_(message),
        detail_(detail),
        extendedCode_(extendedCode) {}

  // The message alone, and the detail alone (empty when there is none).
  const std::string& Summary() const { return summary_; }
  const std::string& Detail() const { return detail_; }
  int ExtendedCode() const { return extendedCode_; }
  // The primary result code (SQLITE_BUSY, SQLITE_READONLY, ...).
  int Code() const { return extendedCode_ & 0xFF; }

 private:
  std::string summary_;
  std::string detail_;
  int extendedCode_;
};

// A post found its row changed or deleted by someone else since it was read; nothing was written.
class RowConflict : public EngineError {
 public:
  enum class Kind { Changed, Deleted };
  RowConflict(const std::string& message, Kind kind) : EngineError(message), kind_(kind) {}
  Kind What() const { return kind_; }

 private:
  Kind kind_;
};

// The session with a catalogue server ended (restarted, network down): what was under way was not
// written, and the next use connects again.
class ConnectionLost : public EngineError {
 public:
  using EngineError::EngineError;
};

// A catalogue server asks for a password that libpq has none for.
class PasswordNeeded : public EngineError {
 public:
  using EngineError::EngineError;
};

}  // namespace velmora::db

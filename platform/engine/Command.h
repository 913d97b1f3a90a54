#pragma once

#include <QString>
#include <cstdint>

namespace velmora::db {

class Connection;

// One statement executed for its effect (`ADOCommand1`). The text is in the Jet dialect and goes
// through the dialect step; a result set is released unread.
class Command {
 public:
  explicit Command(Connection& connection) : connection_(connection) {}

  void SetCommandText(const QString& text) { text_ = text; }
  const QString& CommandText() const { return text_; }
  // Throws EngineError with the engine's message and the statement.
  void Execute();
  // The rowid of the row the connection's last INSERT made, such as the one Execute just ran.
  std::int64_t LastInsertRowid() const;

 private:
  Connection& connection_;
  QString text_;
};

}  // namespace velmora::db

/*
 * Runs one Jet statement on a borrowed connection after translating it, leaving any rows unread.
 */
#include "platform/engine/Command.h"

#include "platform/engine/Connection.h"
#include "platform/engine/Dialect.h"

namespace velmora::db {

void Command::Execute() {
  const std::string sql = TranslateJetStatement(text_).toStdString();
  // Finishes pending reads and refuses a read-only catalogue before the statement is prepared.
  connection_.PrepareForWrite();
  connection_.Prepare(sql)->Run();
}

std::int64_t Command::LastInsertRowid() const {
  return connection_.LastInsertRowid();
}

}  // namespace velmora::db

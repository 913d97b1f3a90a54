#include "platform/engine/Command.h"

#include "platform/engine/Connection.h"
#include "platform/engine/Dialect.h"
#include "platform/engine/Sqlite.h"

namespace velmora::db {

void Command::Execute() {
  const std::string sql = TranslateJetStatement(text_).toStdString();
  connection_.PrepareForWrite();
  const Statement statement = Prepare(connection_, sql);
  RunToEnd(connection_, statement.get());
}

std::int64_t Command::LastInsertRowid() const {
  return sqlite3_last_insert_rowid(connection_.Handle());
}

}  // namespace velmora::db

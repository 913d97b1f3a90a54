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

}  // namespace velmora::db

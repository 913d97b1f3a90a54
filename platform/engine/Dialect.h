#pragma once

#include <QString>

namespace velmora::db {

// Rewrites a Jet statement into one SQLite accepts, working on tokens (never inside string
// literals or bracketed names). Today that is the qualified assignment target of an UPDATE:
// "update [table] set [table].dele=false where [id]=7" -> "update [table] set dele=false ...".
// Throws EngineError for a construct it cannot translate.
QString TranslateJetStatement(const QString& statement);

}  // namespace velmora::db

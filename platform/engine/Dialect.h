#pragma once

#include <QString>
#include <vector>

namespace velmora::db {

// Rewrites a Jet statement into one SQLite accepts, working on tokens (never inside string
// literals or bracketed names). Today that is the qualified assignment target of an UPDATE:
// "update [table] set [table].dele=false where [id]=7" -> "update [table] set dele=false ...".
// Throws EngineError for a construct it cannot translate.
QString TranslateJetStatement(const QString& statement);

// A statement for the PostgreSQL server, made from one SQLite would run: [names] become "names",
// parameters become $1..$n (a name given twice is one parameter), and LIKE becomes a match of
// the regular expression JetLikeRegex makes of the pattern, so that both backends give the same
// answers. `patterns[i]` tells that parameter i+1 is such a pattern.
struct ServerStatement {
  QString sql;
  std::vector<QString> parameters;
  std::vector<bool> patterns;
};
ServerStatement TranslateForServer(const QString& statement);

}  // namespace velmora::db

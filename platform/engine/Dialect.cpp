#include "platform/engine/Dialect.h"

#include <vector>

#include "platform/engine/EngineError.h"
#include "platform/engine/Tokens.h"

namespace velmora::db {
namespace {

[[noreturn]] void Refuse(const std::string& why, const QString& statement) {
  throw EngineError(why + " in the statement: " + statement.toStdString());
}

std::size_t NextSignificant(const std::vector<Token>& tokens, std::size_t i) {
  while (i < tokens.size() && !tokens[i].IsSignificant()) ++i;
  return i;
}

// Jet constructs SQLite would read with another meaning are refused rather than guessed at.
void RefuseUntranslatable(const std::vector<Token>& tokens, const QString& statement) {
  bool ended = false;
  for (const Token& token : tokens) {
    if (!token.IsSignificant()) continue;
    if (ended) Refuse("Only one statement may be run at a time", statement);
    if (token.IsPunct(u';')) ended = true;
    if (token.IsPunct(u'#')) Refuse("Jet date literals (#...#) are not supported", statement);
    if (token.IsPunct(u'&')) Refuse("Jet's & concatenation is not supported", statement);
  }
}

bool EndsSetClause(const Token& token) {
  return token.IsPunct(u';') || token.IsWord(u"where") || token.IsWord(u"from") ||
         token.IsWord(u"returning") || token.IsWord(u"order") || token.IsWord(u"limit");
}

// At an assignment target: drops "qualifier." (one or more) before "column =".
void UnqualifyTarget(std::vector<Token>& tokens, std::size_t first) {
  std::vector<std::size_t> names;
  std::size_t i = first;
  while (true) {
    if (i >= tokens.size() || !tokens[i].IsIdentifier()) return;
    names.push_back(i);
    const std::size_t next = NextSignificant(tokens, i + 1);
    if (next < tokens.size() && tokens[next].IsPunct(u'.')) {
      i = NextSignificant(tokens, next + 1);
      continue;
    }
    if (next >= tokens.size() || !tokens[next].IsPunct(u'=') || names.size() < 2) return;
    break;
  }
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(first),
               tokens.begin() + static_cast<std::ptrdiff_t>(names.back()));
}

void RewriteUpdateTargets(std::vector<Token>& tokens) {
  std::size_t i = NextSignificant(tokens, 0);
  if (i >= tokens.size() || !tokens[i].IsWord(u"update")) return;
  int depth = 0;
  bool inSet = false;
  bool expectTarget = false;
  for (++i; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (!token.IsSignificant()) continue;
    if (token.IsPunct(u'(')) ++depth;
    if (token.IsPunct(u')')) --depth;
    if (depth != 0) {
      expectTarget = false;
      continue;
    }
    if (!inSet) {
      inSet = token.IsWord(u"set");
      expectTarget = inSet;
      continue;
    }
    if (EndsSetClause(token)) return;
    if (expectTarget) UnqualifyTarget(tokens, i);
    expectTarget = tokens[i].IsPunct(u',');
  }
}

}  // namespace

QString TranslateJetStatement(const QString& statement) {
  std::vector<Token> tokens = Tokenize(statement);
  RefuseUntranslatable(tokens, statement);
  RewriteUpdateTargets(tokens);
  return JoinTokens(tokens, 0, tokens.size());
}

}  // namespace velmora::db

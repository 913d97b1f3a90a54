#include "platform/engine/Deferral.h"

#include <utility>

#include "platform/engine/Tokens.h"

namespace velmora::db {
namespace {

bool IsSetOperation(const Token& token) {
  for (const char16_t* word : {u"union", u"intersect", u"except", u"group", u"having", u"window",
                               u"distinct", u"values"}) {
    if (token.IsWord(word)) return true;
  }
  return false;
}

bool FromOneTable(const std::vector<Field>& fields) {
  if (fields.empty()) return false;
  for (const Field& field : fields) {
    if (field.table.isEmpty() || field.table != fields.front().table || field.column.isEmpty()) {
      return false;
    }
  }
  return true;
}

}  // namespace

QString DeferringStatement(const QString& statement, const std::vector<Field>& fields) {
  if (!FromOneTable(fields)) return {};
  const std::vector<Token> tokens = Tokenize(statement);
  std::size_t i = 0;
  while (i < tokens.size() && !tokens[i].IsSignificant()) ++i;
  if (i == tokens.size() || !tokens[i].IsWord(u"select")) return {};
  const std::size_t listBegin = i + 1;
  // The select list's pieces, as token ranges, up to the top-level FROM.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t pieceBegin = listBegin;
  std::size_t from = 0;
  int depth = 0;
  for (i = listBegin; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.IsPunct(u'(')) ++depth;
    if (token.IsPunct(u')')) --depth;
    if (depth != 0 || !token.IsSignificant()) continue;
    if (IsSetOperation(token) || token.IsPunct(u'*')) return {};
    if (from == 0 && token.IsPunct(u',')) {
      pieces.emplace_back(pieceBegin, i);
      pieceBegin = i + 1;
    } else if (from == 0 && token.IsWord(u"from")) {
      pieces.emplace_back(pieceBegin, i);
      from = i;
    }
  }
  if (from == 0 || pieces.size() != fields.size()) return {};
  QString out = JoinTokens(tokens, 0, listBegin);
  for (std::size_t f = 0; f < pieces.size(); ++f) {
    if (f > 0) out += u',';
    out += fields[f].isLong ? QStringLiteral(" NULL AS ") + QuoteIdentifier(fields[f].name) + u' '
                            : JoinTokens(tokens, pieces[f].first, pieces[f].second);
  }
  out += QStringLiteral(", ") + QuoteIdentifier(fields.front().table) + QStringLiteral("._rowid_ ");
  return out + JoinTokens(tokens, from, tokens.size());
}

}  // namespace velmora::db

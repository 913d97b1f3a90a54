/*
 * Rewrites a plain select of one table by cutting its token list and joining the parts again
 * around a row key. Three of the rewrites rely on Split and return an empty string when it turns
 * the statement down, so callers must be ready for that. Fields are matched to the select list by
 * position and must describe the statement's own columns in order.
 */
#include "platform/engine/Deferral.h"

#include <utility>

#include "platform/engine/Tokens.h"

namespace velmora::db {
namespace {

// Besides set operations this catches grouping, DISTINCT and the like, where a result row no
// longer stands for one table row and so has no single key.
bool IsSetOperation(const Token& token) {
  for (const char16_t* word : {u"union", u"intersect", u"except", u"group", u"having", u"window",
                               u"distinct", u"values"}) {
    if (token.IsWord(word)) return true;
  }
  return false;
}

// An empty table or column name means the column was not traced to a table, so the list is
// refused. Success also guarantees a first field, which RowidColumn needs.
bool FromOneTable(const std::vector<Field>& fields) {
  if (fields.empty()) return false;
  for (const Field& field : fields) {
    if (field.table.isEmpty() || field.table != fields.front().table || field.column.isEmpty()) {
      return false;
    }
  }
  return true;
}

// A plain select of columns of one table, cut at its top-level commas, FROM, WHERE, ORDER BY and
// LIMIT (0 where it has none).
struct SelectList {
  std::vector<Token> tokens;
  std::size_t listBegin = 0;
  // Token ranges, one for each column, with the end not included.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t from = 0;
  std::size_t where = 0;
  std::size_t order = 0;
  std::size_t limit = 0;
};

// Where the clauses after FROM begin, at the top level of `tokens` from `begin` on.
void FindClauses(const std::vector<Token>& tokens, std::size_t begin, SelectList& list) {
  int depth = 0;
  for (std::size_t i = begin; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.IsPunct(u'(')) ++depth;
    if (token.IsPunct(u')')) --depth;
    if (depth != 0 || !token.IsSignificant()) continue;
    // Only words outside parentheses get here, so the ORDER BY of a subselect is not mistaken for
    // the statement's own.
    if (list.where == 0 && list.order == 0 && token.IsWord(u"where")) list.where = i;
    if (list.order == 0 && token.IsWord(u"order")) list.order = i;
    if (token.IsWord(u"limit")) list.limit = i;
  }
}

// On false the list may be half filled and must not be used. For "select a, b from t" the pieces
// cover a and b, and `from` is the index of the FROM token.
bool Split(const QString& statement, const std::vector<Field>& fields, SelectList& list) {
  if (!FromOneTable(fields)) return false;
  list.tokens = Tokenize(statement);
  const std::vector<Token>& tokens = list.tokens;
  std::size_t i = 0;
  while (i < tokens.size() && !tokens[i].IsSignificant()) ++i;
  if (i == tokens.size() || !tokens[i].IsWord(u"select")) return false;
  list.listBegin = i + 1;
  std::size_t pieceBegin = list.listBegin;
  int depth = 0;
  for (i = list.listBegin; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.IsPunct(u'(')) ++depth;
    if (token.IsPunct(u')')) --depth;
    if (depth != 0 || !token.IsSignificant()) continue;
    // A star hides how many columns it stands for. The test runs to the end of the statement, so a
    // top-level multiplication is refused too, as is a UNION after the FROM.
    if (IsSetOperation(token) || token.IsPunct(u'*')) return false;
    if (list.from == 0 && token.IsPunct(u',')) {
      list.pieces.emplace_back(pieceBegin, i);
      pieceBegin = i + 1;
    } else if (list.from == 0 && token.IsWord(u"from")) {
      list.pieces.emplace_back(pieceBegin, i);
      list.from = i;
    }
  }
  if (list.from == 0 || list.pieces.size() != fields.size()) return false;
  FindClauses(tokens, list.from, list);
  return true;
}

QString RowidColumn(const std::vector<Field>& fields, const QString& rowid) {
  return QuoteIdentifier(fields.front().table) + u'.' + rowid + u' ';
}

}  // namespace

// Long columns keep their place and name but give NULL, and the key is added last, so column
// positions do not shift. With b long, "select a, b from t" becomes roughly "select a, NULL AS b,
// t.rowid from t".
QString DeferringStatement(const QString& statement, const std::vector<Field>& fields,
                           const QString& rowid) {
  SelectList list;
  if (!Split(statement, fields, list)) return {};
  QString out = JoinTokens(list.tokens, 0, list.listBegin);
  for (std::size_t f = 0; f < list.pieces.size(); ++f) {
    if (f > 0) out += u',';
    out += fields[f].isLong ? QStringLiteral(" NULL AS ") + QuoteIdentifier(fields[f].name) + u' '
                            : JoinTokens(list.tokens, list.pieces[f].first, list.pieces[f].second);
  }
  out += QStringLiteral(", ") + RowidColumn(fields, rowid);
  return out + JoinTokens(list.tokens, list.from, list.tokens.size());
}

// Only the select list changes; the rest stays as written, so the keys come for the same rows in
// the same order.
QString KeyStatement(const QString& statement, const std::vector<Field>& fields,
                     const QString& rowid) {
  SelectList list;
  if (!Split(statement, fields, list)) return {};
  return JoinTokens(list.tokens, 0, list.listBegin) + u' ' + RowidColumn(fields, rowid) +
         QStringLiteral("AS ") + kKeyColumn + u' ' +
         JoinTokens(list.tokens, list.from, list.tokens.size());
}

// Gives the keys of two rows in the order the statement sorts them. "select a from t where a > 5
// order by a" keeps its ORDER BY, but its WHERE gives way to a test for the two keys. Without
// ORDER BY there is nothing to compare, and a LIMIT could drop one of the rows.
QString OrderProbeStatement(const QString& statement, const std::vector<Field>& fields,
                            const QString& rowid) {
  SelectList list;
  if (!Split(statement, fields, list) || list.order == 0 || list.limit != 0) return {};
  const QString key = RowidColumn(fields, rowid);
  const std::size_t fromEnd = list.where != 0 ? list.where : list.order;
  return JoinTokens(list.tokens, 0, list.listBegin) + u' ' + key + QStringLiteral("AS ") +
         kKeyColumn + u' ' + JoinTokens(list.tokens, list.from, fromEnd) +
         QStringLiteral(" WHERE ") + key + QStringLiteral("IN (") + kRowidParameter +
         QStringLiteral(", ") + kOtherParameter + QStringLiteral(") ") +
         JoinTokens(list.tokens, list.order, list.tokens.size());
}

// Trailing semicolons and insignificant tokens are cut so that the clause lands inside the
// statement. It is simply appended, so the statement must not have an ORDER BY or LIMIT of its
// own.
QString WithOrder(const QString& statement, const QString& terms) {
  const std::vector<Token> tokens = Tokenize(statement);
  std::size_t end = tokens.size();
  while (end > 0 && (!tokens[end - 1].IsSignificant() || tokens[end - 1].IsPunct(u';'))) --end;
  return JoinTokens(tokens, 0, end) + QStringLiteral(" ORDER BY ") + terms;
}

}  // namespace velmora::db

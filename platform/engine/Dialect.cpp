/*
 * Translates statements by editing the text of their tokens and joining them again. Two separate
 * paths share the helpers: TranslateJetStatement refuses what it cannot carry over and then strips
 * the qualifiers from UPDATE targets, while TranslateForServer makes one pass that rewrites names,
 * parameters and LIKE for PostgreSQL. Neither keeps state between calls. A refusal leaves as an
 * EngineError that quotes the statement as it was given.
 */
#include "platform/engine/Dialect.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/engine/EngineError.h"
#include "platform/engine/JetRegex.h"
#include "platform/engine/Tokens.h"

namespace velmora::db {
namespace {

[[noreturn]] void Refuse(const std::string& why, const QString& statement) {
  throw EngineError(why + " in the statement: " + statement.toStdString());
}

// Gives tokens.size() when nothing significant is left, so a caller checks the bound before it
// reads the token.
std::size_t NextSignificant(const std::vector<Token>& tokens, std::size_t i) {
  while (i < tokens.size() && !tokens[i].IsSignificant()) ++i;
  return i;
}

// Jet constructs SQLite would read with another meaning are refused rather than guessed at.
void RefuseUntranslatable(const std::vector<Token>& tokens, const QString& statement) {
  // Tested before it is set, so one closing semicolon passes, while "a; b" and "a;;" are refused.
  bool ended = false;
  for (const Token& token : tokens) {
    if (!token.IsSignificant()) continue;
    if (ended) Refuse("Only one statement may be run at a time", statement);
    if (token.IsPunct(u';')) ended = true;
    if (token.IsPunct(u'#')) Refuse("Jet date literals (#...#) are not supported", statement);
    if (token.IsPunct(u'&')) Refuse("Jet's & concatenation is not supported", statement);
  }
}

// Past these words a top-level comma parts tables or sort terms, not assignments, so the rewriting
// has to stop there.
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
    // A single name has no qualifier to drop, and names without "=" after them are no assignment;
    // both stay untouched.
    if (next >= tokens.size() || !tokens[next].IsPunct(u'=') || names.size() < 2) return;
    break;
  }
  // The last name itself is kept: "[t].[c] =" loses "[t]" and the dot and becomes "[c] =".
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
    // Commas inside parentheses start no assignment: in "set a=f(x, y), t.b=1" only the second
    // comma makes t.b a target.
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
    // Read again through the index, since the erase in UnqualifyTarget may have left `token`
    // dangling.
    expectTarget = tokens[i].IsPunct(u',');
  }
}

// Takes off the brackets and halves each doubled "]" before quoting, so "[a]]b]" is passed on as
// the name a]b.
QString ServerName(const QString& bracketed) {
  QString name = bracketed.mid(1, bracketed.size() - 2);
  name.replace(QStringLiteral("]]"), QStringLiteral("]"));
  return QuoteIdentifier(name);
}

QString StringLiteral(const QString& text) {
  QString quoted = text;
  quoted.replace(u'\'', QStringLiteral("''"));
  return u'\'' + quoted + u'\'';
}

QString UnquotedString(const QString& literal) {
  QString text = literal.mid(1, literal.size() - 2);
  text.replace(QStringLiteral("''"), QStringLiteral("'"));
  return text;
}

}  // namespace

ServerStatement TranslateForServer(const QString& statement) {
  std::vector<Token> tokens = Tokenize(statement);
  ServerStatement out;
  bool patternNext = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Token& token = tokens[i];
    if (!token.IsSignificant()) continue;
    // Holds for just the first significant token after LIKE; the exchange clears it for the one
    // after that.
    const bool pattern = std::exchange(patternNext, false);
    if (token.IsWord(u"like")) {
      const std::size_t next = NextSignificant(tokens, i + 1);
      if (next < tokens.size() && tokens[next].IsWord(u"escape")) {
        Refuse("LIKE ... ESCAPE is not supported", statement);
      }
      token.text = QStringLiteral("~");
      patternNext = true;
      // "a NOT LIKE b" reads as "a !~ b".
      for (std::size_t before = i; before-- > 0;) {
        if (!tokens[before].IsSignificant()) continue;
        if (tokens[before].IsWord(u"not")) {
          // Emptied rather than erased, so that `i` and the `token` reference stay valid.
          tokens[before].text.clear();
          token.text = QStringLiteral("!~");
        }
        break;
      }
    } else if (token.kind == Token::Kind::Bracketed) {
      token.text = ServerName(token.text);
    } else if (token.kind == Token::Kind::Parameter) {
      // A "?" has no name to share and gets a number of its own: "a=:x and b=? and c=:X" becomes
      // $1, $2 and $1.
      const QString name = token.text == u"?" ? QString() : token.text;
      auto found = name.isEmpty()
                       ? out.parameters.end()
                       : std::find_if(out.parameters.begin(), out.parameters.end(),
                                      [&name](const QString& known) {
                                        return known.compare(name, Qt::CaseInsensitive) == 0;
                                      });
      if (found == out.parameters.end()) {
        out.parameters.push_back(name);
        out.patterns.push_back(false);
        // push_back may move the vector's storage, so the iterator is taken anew.
        found = out.parameters.end() - 1;
      }
      const auto index = static_cast<std::size_t>(found - out.parameters.begin());
      if (pattern) out.patterns[index] = true;
      token.text = u'$' + QString::number(index + 1);
    } else if (pattern && token.kind == Token::Kind::String) {
      // The quotes are undone first, so that the conversion sees the pattern's own characters, and
      // put back around the regular expression.
      token.text = StringLiteral(
          QString::fromStdString(JetLikeRegex(UnquotedString(token.text).toStdString())));
    } else if (pattern) {
      Refuse("LIKE needs a pattern given as a parameter or a string", statement);
    }
  }
  out.sql = JoinTokens(tokens, 0, tokens.size());
  return out;
}

QString TranslateJetStatement(const QString& statement) {
  std::vector<Token> tokens = Tokenize(statement);
  // Comes before any rewriting, so a refused statement is judged on its tokens as they were
  // written.
  RefuseUntranslatable(tokens, statement);
  RewriteUpdateTargets(tokens);
  return JoinTokens(tokens, 0, tokens.size());
}

}  // namespace velmora::db

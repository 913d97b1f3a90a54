/*
 * Splits a statement into lexical pieces in one pass from left to right, so that a rewrite can
 * work on tokens instead of raw text. Each turn of the loop in Tokenize picks a kind from the
 * first character or two, finds the exclusive end and stores that slice, so the tokens are
 * adjacent and cover the whole input. JoinTokens depends on this when it gives a range of the text
 * back. An unterminated quote or block comment throws EngineError and yields no partial result.
 */
#include "platform/engine/Tokens.h"

#include "platform/engine/EngineError.h"

namespace velmora::db {
namespace {

bool IsWordStart(QChar c) {
  return c.isLetter() || c == u'_';
}
bool IsWordPart(QChar c) {
  return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

[[noreturn]] void Unclosed(const char* what, const QString& statement) {
  throw EngineError(std::string("Unclosed ") + what +
                    " in the statement: " + statement.toStdString());
}

// End (exclusive) of a quoted run opened at `begin` by `close`, a doubled `close` standing for
// itself when `doubling` holds.
qsizetype QuotedEnd(const QString& s, qsizetype begin, QChar close, bool doubling,
                    const char* what) {
  qsizetype i = begin + 1;
  while (i < s.size()) {
    if (s[i] == close) {
      // In 'it''s' the mark at index 3 has a twin at 4, so both are stepped over and the mark at 6
      // ends the run, giving 7.
      if (doubling && i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  Unclosed(what, s);
}

}  // namespace

bool Token::IsWord(QStringView word) const {
  return kind == Kind::Word && text.compare(word, Qt::CaseInsensitive) == 0;
}

std::vector<Token> Tokenize(const QString& s) {
  std::vector<Token> tokens;
  qsizetype i = 0;
  const qsizetype n = s.size();
  while (i < n) {
    const QChar c = s[i];
    Token::Kind kind = Token::Kind::Punct;
    // One character of Punct is the default, so each turn consumes something and the loop ends on
    // any input.
    qsizetype end = i + 1;
    if (c.isSpace()) {
      kind = Token::Kind::Space;
      while (end < n && s[end].isSpace()) ++end;
    } else if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
      kind = Token::Kind::Comment;
      while (end < n && s[end] != u'\n') ++end;
    } else if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
      kind = Token::Kind::Comment;
      const qsizetype close = s.indexOf(QStringLiteral("*/"), i + 2);
      if (close < 0) Unclosed("comment", s);
      end = close + 2;
    } else if (c == u'\'') {
      kind = Token::Kind::String;
      end = QuotedEnd(s, i, u'\'', true, "string");
    } else if (c == u'[') {
      kind = Token::Kind::Bracketed;
      // No doubling here: the first ] ends the name.
      end = QuotedEnd(s, i, u']', false, "bracketed name");
    } else if (c == u'"') {
      kind = Token::Kind::Quoted;
      end = QuotedEnd(s, i, u'"', true, "quoted name");
    } else if (c == u'`') {
      kind = Token::Kind::Quoted;
      end = QuotedEnd(s, i, u'`', true, "quoted name");
    } else if (c.isDigit() || (c == u'.' && i + 1 < n && s[i + 1].isDigit())) {
      kind = Token::Kind::Number;
      // A sign belongs to the number just after e or E: 1e-5 is one token, 1-5 is three.
      while (end < n &&
             (s[end].isLetterOrNumber() || s[end] == u'.' ||
              ((s[end] == u'+' || s[end] == u'-') && (s[end - 1] == u'e' || s[end - 1] == u'E')))) {
        ++end;
      }
    } else if (IsWordStart(c)) {
      kind = Token::Kind::Word;
      while (end < n && IsWordPart(s[end])) ++end;
    } else if ((c == u':' || c == u'@' || c == u'$') && i + 1 < n && IsWordPart(s[i + 1])) {
      kind = Token::Kind::Parameter;
      while (end < n && IsWordPart(s[end])) ++end;
    } else if (c == u'?') {
      kind = Token::Kind::Parameter;
      while (end < n && s[end].isDigit()) ++end;
    }
    tokens.push_back({kind, s.mid(i, end - i)});
    i = end;
  }
  return tokens;
}

QString JoinTokens(const std::vector<Token>& tokens, std::size_t begin, std::size_t end) {
  QString out;
  // An end beyond the last token is cut to the token count.
  for (std::size_t i = begin; i < end && i < tokens.size(); ++i) out += tokens[i].text;
  return out;
}

QString QuoteIdentifier(const QString& name) {
  QString quoted = name;
  // The name a"b becomes "a""b".
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

}  // namespace velmora::db

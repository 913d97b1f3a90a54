#pragma once

#include <QString>
#include <vector>

namespace velmora::db {

// One lexical piece of a statement. Joining every token's text gives the statement back
// unchanged, so a rewrite touches only the tokens it means to.
struct Token {
  enum class Kind { Space, Comment, Word, Number, String, Bracketed, Quoted, Parameter, Punct };
  Kind kind;
  QString text;

  bool IsSignificant() const { return kind != Kind::Space && kind != Kind::Comment; }
  bool IsWord(QStringView word) const;
  bool IsPunct(QChar c) const { return kind == Kind::Punct && text.size() == 1 && text[0] == c; }
  bool IsIdentifier() const {
    return kind == Kind::Word || kind == Kind::Bracketed || kind == Kind::Quoted;
  }
};

// Splits a statement into tokens: 'strings' with '' escapes, [bracketed] and "quoted" names,
// numbers, words, :parameters, comments and single punctuation characters. Throws EngineError
// for an unclosed string, name or comment.
std::vector<Token> Tokenize(const QString& statement);

QString JoinTokens(const std::vector<Token>& tokens, std::size_t begin, std::size_t end);

// A name quoted for SQLite, whatever characters it holds.
QString QuoteIdentifier(const QString& name);

}  // namespace velmora::db

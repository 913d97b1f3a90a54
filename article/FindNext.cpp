/*
 * Finds the next occurrence of a text from the current selection, ignoring case for Latin letters
 * only. Folding replaces characters one for one, so offsets in the folded copy also hold in the
 * original.
 */
#include "article/FindNext.h"

#include <algorithm>

namespace velmora::article {

namespace {

QChar FoldLatinChar(QChar c) {
  const char16_t unit = c.unicode();
  return (unit >= u'a' && unit <= u'z') ? QChar(char16_t(unit - u'a' + u'A')) : c;
}

// The selection clipped to the text, so a stale selection never reads past its end.
TextSelection Clipped(const QString& text, TextSelection selection) {
  const qsizetype start = std::clamp<qsizetype>(selection.start, 0, text.size());
  const qsizetype length = std::clamp<qsizetype>(selection.length, 0, text.size() - start);
  return {start, length};
}

}  // namespace

QString FoldLatin(const QString& text) {
  QString folded = text;
  std::transform(folded.begin(), folded.end(), folded.begin(), FoldLatinChar);
  return folded;
}

FindOutcome FindNext(const QString& text, TextSelection selection, const QString& search) {
  const QString foldedText = FoldLatin(text);
  const QString foldedSearch = FoldLatin(search);
  const TextSelection current = Clipped(text, selection);

  qsizetype from = 0;
  TextSelection after = current;
  // With "abAB", search "ab" and the first two letters selected, the search starts at 2 and
  // selects {2, 2}. The next press misses and returns {4, 0}; that empty selection no longer
  // matches, so the press after it starts from the top.
  if (QStringView(foldedText).mid(current.start, current.length) == foldedSearch) {
    from = current.start + current.length;
    after = {from, 0};
  }

  if (foldedSearch.isEmpty()) return {false, after};
  const qsizetype at = foldedText.indexOf(foldedSearch, from, Qt::CaseSensitive);
  if (at < 0) return {false, after};
  return {true, {at, search.size()}};
}

}  // namespace velmora::article

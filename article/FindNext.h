#pragma once

#include <QString>

namespace velmora::article {

// A selection in a text: start offset and length, in UTF-16 code units.
struct TextSelection {
  qsizetype start = 0;
  qsizetype length = 0;

  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

struct FindOutcome {
  bool found = false;
  // The occurrence found, or the selection as it stands after a miss.
  TextSelection selection;

  friend bool operator==(const FindOutcome&, const FindOutcome&) = default;
};

// Latin letters a-z become capitals; every other character, Cyrillic included, stays as it is.
QString FoldLatin(const QString& text);

// One press of Find Next. A selection equal to `search` (Latin letters folded) moves the start
// past it and is dropped; otherwise the search starts at the top. An empty `search` never
// matches. Occurrences do not overlap from one press to the next.
FindOutcome FindNext(const QString& text, TextSelection selection, const QString& search);

}  // namespace velmora::article

#pragma once

#include <QString>

namespace velmora::text {

// Number of lines of a text whose lines end in CR LF, LF or CR; a trailing line break ends a
// line, it does not start one.
inline int LineCount(const QString& text) {
  int lines = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    if (text[i] == u'\r' || text[i] == u'\n') ++lines;
  }
  const bool openLastLine = !text.isEmpty() && text.back() != u'\n' && text.back() != u'\r';
  return lines + (openLastLine ? 1 : 0);
}

}  // namespace velmora::text

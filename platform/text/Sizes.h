#pragma once

#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>

namespace velmora::text {

// A byte count as people read it: bytes below a kilobyte, else КБ, МБ, ГБ or ТБ (powers of 1024)
// with one decimal below 10 and none above.
inline QString HumanSize(std::uint64_t bytes) {
  static const std::array<QString, 4> units{QStringLiteral("КБ"), QStringLiteral("МБ"),
                                            QStringLiteral("ГБ"), QStringLiteral("ТБ")};
  if (bytes < 1024) return QStringLiteral("%1 байт").arg(bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  return russian.toString(value, 'f', value < 10.0 ? 1 : 0) + u' ' + units[unit];
}

}  // namespace velmora::text

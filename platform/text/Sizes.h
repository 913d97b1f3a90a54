#pragma once

#include <QCoreApplication>
#include <QString>
#include <array>
#include <cstdint>

namespace velmora::text {

// A byte count as people read it, in the interface language: "512 байт", else КБ, МБ, ГБ or ТБ
// (powers of 1024) with one decimal, "1,5 МБ".
inline QString HumanSize(std::uint64_t bytes) {
  static constexpr std::array<const char*, 4> kUnits{
      QT_TRANSLATE_NOOP("Sizes", "%1 КБ"), QT_TRANSLATE_NOOP("Sizes", "%1 МБ"),
      QT_TRANSLATE_NOOP("Sizes", "%1 ГБ"), QT_TRANSLATE_NOOP("Sizes", "%1 ТБ")};
  if (bytes < 1024) return QCoreApplication::translate("Sizes", "%1 байт").arg(bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  // The decimal separator of Velmora's language, whatever the system locale says.
  const QString number =
      QString::number(value, 'f', 1)
          .replace(u'.', QCoreApplication::translate("Sizes", ",", "decimal separator"));
  return QCoreApplication::translate("Sizes", kUnits[unit]).arg(number);
}

}  // namespace velmora::text

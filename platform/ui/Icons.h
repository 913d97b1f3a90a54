#pragma once

#include <QIcon>
#include <QStyle>
#include <QWidget>
#include <initializer_list>

namespace velmora::ui {

// The first of the theme's icons it has, else the style's standard picture.
inline QIcon ThemedIcon(const QWidget& widget, std::initializer_list<const char*> names,
                        QStyle::StandardPixmap fallback) {
  for (const char* name : names) {
    if (QIcon::hasThemeIcon(QString::fromLatin1(name))) {
      return QIcon::fromTheme(QString::fromLatin1(name));
    }
  }
  return widget.style()->standardIcon(fallback);
}

}  // namespace velmora::ui

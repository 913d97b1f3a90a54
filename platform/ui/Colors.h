#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace velmora::ui {

// `clBtnFace`: the face colour of buttons, also the background of dialogs.
inline QColor ButtonFaceColor() {
  return QApplication::palette().color(QPalette::Button);
}

// `clWindow`: the background of editable text.
inline QColor WindowColor() {
  return QApplication::palette().color(QPalette::Base);
}

// The background colour of a text control (`Color` of a VCL control).
inline void SetControlColor(QWidget* control, const QColor& colour) {
  QPalette palette = control->palette();
  palette.setColor(QPalette::Base, colour);
  control->setPalette(palette);
}

inline QColor ControlColor(const QWidget* control) {
  return control->palette().color(QPalette::Base);
}

}  // namespace velmora::ui

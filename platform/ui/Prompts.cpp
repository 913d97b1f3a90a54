#include "platform/ui/Prompts.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

namespace velmora::ui {

namespace {

Prompts* installed = nullptr;

QString ApplicationTitle() {
  return QApplication::applicationDisplayName();
}

int ShowBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, QApplication::activeWindow());
  if (buttons.testFlag(QMessageBox::Cancel)) {
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
  }
  return box.exec();
}

}  // namespace

void QtPrompts::Message(const QString& text) {
  ShowBox(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok);
}

bool QtPrompts::Confirm(const QString& text) {
  return ShowBox(QMessageBox::Question, QStringLiteral("Confirm"), text,
                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void QtPrompts::Error(const QString& text) {
  ShowBox(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok);
}

std::optional<QFont> QtPrompts::ChooseFont(const QFont& initial) {
  bool chosen = false;
  const QFont font = QFontDialog::getFont(&chosen, initial, QApplication::activeWindow());
  if (!chosen) return std::nullopt;
  return font;
}

std::optional<QColor> QtPrompts::ChooseColor(const QColor& initial) {
  const QColor colour = QColorDialog::getColor(initial, QApplication::activeWindow());
  if (!colour.isValid()) return std::nullopt;
  return colour;
}

QStringList QtPrompts::ChooseFiles() {
  return QFileDialog::getOpenFileNames(QApplication::activeWindow());
}

Prompts& CurrentPrompts() {
  static QtPrompts dialogs;
  return installed != nullptr ? *installed : dialogs;
}

PromptsScope::PromptsScope(Prompts& prompts) : previous_(installed) {
  installed = &prompts;
}

PromptsScope::~PromptsScope() {
  installed = previous_;
}

}  // namespace velmora::ui

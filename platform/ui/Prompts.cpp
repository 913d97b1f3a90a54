/*
 * Asks the user through modal Qt dialogs and decides which set of prompts is in force. Message,
 * Confirm and Error all go through ShowBox, which trims the text and widens the box before running
 * it; Choose builds its own box with the same two helpers, because it needs custom buttons. The
 * other methods wrap Qt's ready dialogs and turn a cancelled one into nullopt or an empty list.
 * PromptsScope swaps the pointer that CurrentPrompts reads.
 */
#include "platform/ui/Prompts.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <vector>

namespace velmora::ui {

namespace {

// Not owned; null means that the Qt dialogs answer.
Prompts* installed = nullptr;

QString ApplicationTitle() {
  return QApplication::applicationDisplayName();
}

// A box never grows taller than the screen: a long text shows its first lines, and the whole
// text is under the details.
constexpr int kShownLines = 25;

// One line over the limit is still shown, since the notice would take its place anyway: 26 lines
// appear whole, while 27 give the first 25 and a notice counting 2 more.
void FitText(QMessageBox& box, const QString& text, const QString& details = QString()) {
  const QStringList lines = text.split(u'\n');
  if (lines.size() <= kShownLines + 1) {
    box.setText(text);
    box.setDetailedText(details);
    return;
  }
  // `arg` applies to the translated notice alone, so a "%1" inside the message itself stays as it
  // is.
  box.setText(lines.mid(0, kShownLines).join(u'\n') + QStringLiteral("\n…\n") +
              QCoreApplication::translate("Prompts", "Ещё строк: %1 — все строки в подробностях.")
                  .arg(lines.size() - kShownLines));
  box.setDetailedText(details.isEmpty() ? text : text + QStringLiteral("\n\n") + details);
}

// A box at least as wide as its caption, with room for the title bar's buttons: a one-word text
// would otherwise cut the caption short.
void FitCaption(QMessageBox& box) {
  constexpr int kTitleBarButtons = 160;
  const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarButtons;
  // The empty spacer goes into a new bottom row across all columns and so forces the minimum
  // width; the layout takes ownership of it. If the layout is not a grid, the box keeps its own
  // width.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

int ShowBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons, const QString& details = QString()) {
  QMessageBox box(icon, caption, QString(), buttons, QApplication::activeWindow());
  FitText(box, text, details);
  FitCaption(box);
  // These two keep their own words in every language.
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(QStringLiteral("OK"));
  if (QAbstractButton* cancel = box.button(QMessageBox::Cancel)) {
    cancel->setText(QStringLiteral("Cancel"));
  }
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

void QtPrompts::Error(const QString& text, const QString& details) {
  ShowBox(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, details);
}

int QtPrompts::Choose(const QString& text, const QStringList& answers) {
  QMessageBox box(QMessageBox::Question, ApplicationTitle(), QString(), QMessageBox::NoButton,
                  QApplication::activeWindow());
  FitText(box, text);
  FitCaption(box);
  std::vector<QAbstractButton*> buttons;
  for (const QString& answer : answers) {
    buttons.push_back(box.addButton(answer, QMessageBox::AcceptRole));
  }
  // Must come before front() and back(), which are undefined on an empty vector.
  if (buttons.empty()) return -1;
  box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  box.setEscapeButton(buttons.back());
  box.exec();
  // With three answers, the second button gives 1 and Esc gives 2, through the escape button. A
  // clicked button not in the list also counts as the last answer.
  const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  return chosen == buttons.end() ? static_cast<int>(buttons.size()) - 1
                                 : static_cast<int>(chosen - buttons.begin());
}

std::optional<QFont> QtPrompts::ChooseFont(const QFont& initial) {
  bool chosen = false;
  // On cancel getFont still returns a usable font, so only the flag tells the two cases apart.
  const QFont font = QFontDialog::getFont(&chosen, initial, QApplication::activeWindow());
  if (!chosen) return std::nullopt;
  return font;
}

std::optional<QColor> QtPrompts::ChooseColor(const QColor& initial) {
  // An invalid colour is how the dialog reports a cancel.
  const QColor colour = QColorDialog::getColor(initial, QApplication::activeWindow());
  if (!colour.isValid()) return std::nullopt;
  return colour;
}

QStringList QtPrompts::ChooseFiles() {
  return QFileDialog::getOpenFileNames(QApplication::activeWindow());
}

std::optional<QString> QtPrompts::ChooseSaveFile(const QString& suggested) {
  QString path =
      QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(), suggested, QString(),
                                   nullptr, QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

bool QtPrompts::OpenWithApplication(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

std::optional<QString> QtPrompts::AskPassword(const QString& text) {
  bool accepted = false;
  QString password =
      QInputDialog::getText(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                            text, QLineEdit::Password, QString(), &accepted);
  // An empty password that was accepted is returned as an empty string, distinct from nullopt.
  if (!accepted) return std::nullopt;
  return password;
}

Prompts& CurrentPrompts() {
  static QtPrompts dialogs;
  return installed != nullptr ? *installed : dialogs;
}

// The previous pointer is saved before the body overwrites it, so scopes nest: ending an inner one
// brings back the outer one's prompts. Scopes must end in reverse order, and `prompts` must
// outlive its scope, as only its address is kept.
PromptsScope::PromptsScope(Prompts& prompts) : previous_(installed) {
  installed = &prompts;
}

PromptsScope::~PromptsScope() {
  installed = previous_;
}

}  // namespace velmora::ui

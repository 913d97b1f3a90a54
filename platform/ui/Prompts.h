#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>

namespace velmora::ui {

// Every question Velmora asks the user goes through this seam, so tests can script the answers.
class Prompts {
 public:
  virtual ~Prompts() = default;
  // Plain message box: caption the application title, one OK button, no icon.
  virtual void Message(const QString& text) = 0;
  // Confirmation box: caption "Confirm", question icon, OK (default) and Cancel. True on OK.
  virtual bool Confirm(const QString& text) = 0;
  // Error box: caption the application title, error icon; `details`, when there are any, under
  // its details button.
  virtual void Error(const QString& text, const QString& details) = 0;
  void Error(const QString& text) { Error(text, QString()); }
  // A question with several answers, one button each (the first is the default, the last the
  // one Esc gives). The index of the answer chosen.
  virtual int Choose(const QString& text, const QStringList& answers) = 0;
  // Font and colour choices; nullopt when the user cancels.
  virtual std::optional<QFont> ChooseFont(const QFont& initial) = 0;
  virtual std::optional<QColor> ChooseColor(const QColor& initial) = 0;
  // Open-files choice with multiple selection; full paths, empty when cancelled.
  virtual QStringList ChooseFiles() = 0;
  // A password, typed unseen; nullopt when the user cancels. It is never shown or kept.
  virtual std::optional<QString> AskPassword(const QString& text) = 0;
  // Save-file choice, starting at `suggested`; nullopt when cancelled. It asks nothing about
  // replacing a file: the caller does.
  virtual std::optional<QString> ChooseSaveFile(const QString& suggested) = 0;
  // Hands a file to the desktop's application for its type; false when none took it.
  virtual bool OpenWithApplication(const QString& path) = 0;
};

// The real dialogs, parented to the active window.
class QtPrompts : public Prompts {
 public:
  using Prompts::Error;
  void Message(const QString& text) override;
  bool Confirm(const QString& text) override;
  void Error(const QString& text, const QString& details) override;
  int Choose(const QString& text, const QStringList& answers) override;
  std::optional<QFont> ChooseFont(const QFont& initial) override;
  std::optional<QColor> ChooseColor(const QColor& initial) override;
  QStringList ChooseFiles() override;
  std::optional<QString> AskPassword(const QString& text) override;
  std::optional<QString> ChooseSaveFile(const QString& suggested) override;
  bool OpenWithApplication(const QString& path) override;
};

// The prompts in force; the Qt dialogs unless a PromptsScope installed others.
Prompts& CurrentPrompts();

// Installs prompts for its lifetime (tests install scripted ones).
class PromptsScope {
 public:
  explicit PromptsScope(Prompts& prompts);
  ~PromptsScope();
  PromptsScope(const PromptsScope&) = delete;
  PromptsScope& operator=(const PromptsScope&) = delete;

 private:
  Prompts* previous_;
};

}  // namespace velmora::ui

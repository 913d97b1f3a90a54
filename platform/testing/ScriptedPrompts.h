#pragma once

#include <QByteArray>
#include <deque>
#include <optional>
#include <vector>

#include "platform/ui/Prompts.h"

namespace velmora::testing {

enum class PromptKind {
  Message,
  Confirm,
  Error,
  Choice,
  Font,
  Color,
  Files,
  Password,
  SaveFile,
  Open
};

struct PromptRecord {
  PromptKind kind;
  QString text;
  // What the box keeps under its details button.
  QString details = {};
};

// Prompts for tests: every question is recorded, and answered from the queues the test filled.
// A question nobody scripted fails the test and gets the cautious answer (Cancel, nothing chosen).
class ScriptedPrompts : public ui::Prompts {
 public:
  using ui::Prompts::Error;
  void Message(const QString& text) override;
  bool Confirm(const QString& text) override;
  void Error(const QString& text, const QString& details) override;
  int Choose(const QString& text, const QStringList& answers) override;
  std::optional<QFont> ChooseFont(const QFont& initial) override;
  std::optional<QColor> ChooseColor(const QColor& initial) override;
  QStringList ChooseFiles() override;
  std::optional<QString> AskPassword(const QString& text) override;
  // Records the suggested name.
  std::optional<QString> ChooseSaveFile(const QString& suggested) override;
  // Records the path and the file's bytes as the application would find them; no question.
  bool OpenWithApplication(const QString& path) override;

  // Texts of the questions of one kind, in order (font: its description; colour: its name), each
  // with its details on the lines below it: everything the box can show.
  QStringList Texts(PromptKind kind) const;
  // The same without the details: what the box shows before its details button is pressed.
  QStringList Headlines(PromptKind kind) const;
  int Count(PromptKind kind) const { return static_cast<int>(Texts(kind).size()); }
  void Clear() { records.clear(); }

  std::vector<PromptRecord> records;
  std::deque<bool> confirmAnswers;
  // Indexes of the answers to Choose; unscripted, the last (cautious) one.
  std::deque<int> choiceAnswers;
  std::deque<std::optional<QFont>> fontAnswers;
  std::deque<std::optional<QColor>> colorAnswers;
  std::deque<QStringList> fileAnswers;
  // A null QString cancels.
  std::deque<QString> passwordAnswers;
  std::deque<QString> saveFileAnswers;
  // What each open request handed over, in order.
  struct OpenRequest {
    QString path;
    QByteArray bytes;
  };
  std::vector<OpenRequest> opened;
};

}  // namespace velmora::testing

/*
 * Stands in for the person at the dialogs during a test. Each prompt first appends what it was
 * asked to one shared list; those that need an answer then take it from the front of their own
 * queue through Next. A test therefore fills the queues in the order the questions will come, and
 * afterwards reads the shared list back by kind with Texts or Headlines.
 */
#include "platform/testing/ScriptedPrompts.h"

#include <gtest/gtest.h>

#include <QFile>

namespace velmora::testing {

namespace {

// ADD_FAILURE is not fatal: with an empty queue the test is marked as failed but runs on with
// `unscripted`.
template <typename Answer>
Answer Next(std::deque<Answer>& answers, const QString& question, Answer unscripted) {
  if (answers.empty()) {
    ADD_FAILURE() << "unscripted question: " << question.toStdString();
    return unscripted;
  }
  Answer answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

}  // namespace

void ScriptedPrompts::Message(const QString& text) {
  records.push_back({PromptKind::Message, text});
}

bool ScriptedPrompts::Confirm(const QString& text) {
  records.push_back({PromptKind::Confirm, text});
  return Next(confirmAnswers, text, false);
}

void ScriptedPrompts::Error(const QString& text, const QString& details) {
  records.push_back({PromptKind::Error, text, details});
}

int ScriptedPrompts::Choose(const QString& text, const QStringList& answers) {
  records.push_back({PromptKind::Choice, text});
  // With three answers the fallback is index 2; an empty list would give -1.
  return Next(choiceAnswers, text, static_cast<int>(answers.size()) - 1);
}

std::optional<QFont> ScriptedPrompts::ChooseFont(const QFont& initial) {
  records.push_back({PromptKind::Font, initial.toString()});
  return Next(fontAnswers, QStringLiteral("font"), std::optional<QFont>());
}

std::optional<QColor> ScriptedPrompts::ChooseColor(const QColor& initial) {
  records.push_back({PromptKind::Color, initial.name()});
  return Next(colorAnswers, QStringLiteral("colour"), std::optional<QColor>());
}

QStringList ScriptedPrompts::ChooseFiles() {
  records.push_back({PromptKind::Files, QString()});
  return Next(fileAnswers, QStringLiteral("files"), QStringList());
}

std::optional<QString> ScriptedPrompts::AskPassword(const QString& text) {
  records.push_back({PromptKind::Password, text});
  QString answer = Next(passwordAnswers, QStringLiteral("password"), QString());
  // Null, not empty, means cancelled: an empty string that is not null is returned as the answer.
  if (answer.isNull()) return std::nullopt;
  return answer;
}

std::optional<QString> ScriptedPrompts::ChooseSaveFile(const QString& suggested) {
  records.push_back({PromptKind::SaveFile, suggested});
  QString answer = Next(saveFileAnswers, QStringLiteral("save file"), QString());
  if (answer.isNull()) return std::nullopt;
  return answer;
}

bool ScriptedPrompts::OpenWithApplication(const QString& path) {
  records.push_back({PromptKind::Open, path});
  QFile file(path);
  // Read at once, since the file may have changed or gone by the time the test looks. One that
  // cannot be opened is recorded with empty bytes, and the call still returns true.
  opened.push_back({path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()});
  return true;
}

QStringList ScriptedPrompts::Texts(PromptKind kind) const {
  QStringList texts;
  for (const PromptRecord& record : records) {
    if (record.kind != kind) continue;
    texts << (record.details.isEmpty() ? record.text : record.text + u'\n' + record.details);
  }
  return texts;
}

QStringList ScriptedPrompts::Headlines(PromptKind kind) const {
  QStringList texts;
  for (const PromptRecord& record : records) {
    if (record.kind == kind) texts << record.text;
  }
  return texts;
}

}  // namespace velmora::testing

/*
 * Tests the real message box behind QtPrompts: a long report must fit the screen with its full
 * text kept in the details, while a short one is shown as it is.
 */
#include "platform/ui/Prompts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

namespace {

// What the real message box looked like while it was open.
struct BoxSeen {
  QString text;
  QString details;
  int height = 0;
};

BoxSeen ShowMessage(const QString& text) {
  BoxSeen seen;
  // Message blocks until the box closes, so this timer is queued beforehand and fires inside the
  // box's own event loop. It copies what is needed before accept lets Message return.
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = {box->text(), box->detailedText(), box->sizeHint().height()};
    box->accept();
  });
  velmora::ui::QtPrompts().Message(text);
  return seen;
}

TEST(QtPrompts, AReportOfThousandsOfLinesFitsTheScreenAndKeepsEveryLine) {
  QStringList lines;
  // Both %1 marks take the same number, so the first line reads "1: [file1.txt]".
  for (int i = 1; i <= 2000; ++i) lines << QStringLiteral("%1: [file%1.txt]").arg(i);
  const QString report = lines.join(u'\n') + u'\n';
  const BoxSeen seen = ShowMessage(report);
  EXPECT_LE(seen.height, QApplication::primaryScreen()->availableGeometry().height());
  EXPECT_TRUE(seen.text.startsWith(QStringLiteral("1: [file1.txt]\n")));
  EXPECT_TRUE(seen.text.contains(QStringLiteral("в подробностях")));
  EXPECT_EQ(seen.details, report);
}

TEST(QtPrompts, AShortMessageShowsWhole) {
  const BoxSeen seen = ShowMessage(QStringLiteral("Нет файлов!!!"));
  EXPECT_EQ(seen.text, QStringLiteral("Нет файлов!!!"));
  EXPECT_TRUE(seen.details.isEmpty());
}

}  // namespace

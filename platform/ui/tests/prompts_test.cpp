/*
 * Opens real message boxes through QtPrompts and checks what they show. The box runs its own event
 * loop until it closes, so Seen queues a callback beforehand that reads the open box and accepts
 * it; the tests then compare the copied text, details and height.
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

// Shows a box through `show` and records it.
template <typename Show>
BoxSeen Seen(Show show) {
  BoxSeen seen;
  // Has to be queued before `show`, which does not return while the box is open. The zero timer
  // fires inside the box's own loop, and without its accept() the test would hang.
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = {box->text(), box->detailedText(), box->sizeHint().height()};
    box->accept();
  });
  velmora::ui::QtPrompts prompts;
  show(prompts);
  return seen;
}

BoxSeen ShowMessage(const QString& text) {
  return Seen([&](velmora::ui::Prompts& prompts) { prompts.Message(text); });
}

TEST(QtPrompts, AReportOfThousandsOfLinesFitsTheScreenAndKeepsEveryLine) {
  QStringList lines;
  // arg() replaces both %1 marks, so the seventh line reads "7: [file7.txt]".
  for (int i = 1; i <= 2000; ++i) lines << QStringLiteral("%1: [file%1.txt]").arg(i);
  const QString report = lines.join(u'\n') + u'\n';
  const BoxSeen seen = ShowMessage(report);
  EXPECT_LE(seen.height, QApplication::primaryScreen()->availableGeometry().height());
  EXPECT_TRUE(seen.text.startsWith(QStringLiteral("1: [file1.txt]\n")));
  EXPECT_TRUE(seen.text.contains(QStringLiteral("в подробностях")));
  // The box shows only the beginning and points to the details, which must hold the whole report,
  // its last line break included.
  EXPECT_EQ(seen.details, report);
}

TEST(QtPrompts, AShortMessageShowsWhole) {
  const BoxSeen seen = ShowMessage(QStringLiteral("Нет файлов!!!"));
  EXPECT_EQ(seen.text, QStringLiteral("Нет файлов!!!"));
  EXPECT_TRUE(seen.details.isEmpty());
}

TEST(QtPrompts, AnErrorKeepsItsDetailsUnderTheDetailsButton) {
  const QString summary = QStringLiteral("Каталог items.mdb не выполнил запрос.");
  const QString detail = QStringLiteral("items.mdb: no such column: x\nЗапрос: select x");
  BoxSeen seen = Seen([&](velmora::ui::Prompts& prompts) { prompts.Error(summary, detail); });
  EXPECT_EQ(seen.text, summary);
  EXPECT_EQ(seen.details, detail);
  // Without a detail text the box must have no details.
  seen = Seen([&](velmora::ui::Prompts& prompts) { prompts.Error(summary); });
  EXPECT_EQ(seen.text, summary);
  EXPECT_TRUE(seen.details.isEmpty());
}

}  // namespace

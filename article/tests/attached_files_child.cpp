// A Velmora that adds one file to the first article of a catalogue and closes the article
// window, dying as a crash would once a progress window with a given title shows a given step,
// or, with the title "after", that many microseconds after the add, while the article is posted
// or once it is:
//   attached_files_child CATALOGUE SOURCE TITLE STEP
// Run by the article window's tests, which look at what the catalogue holds after.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#include "article/AttachedFiles.h"
#include "catalogue/Windows.h"
#include "platform/testing/ScriptedPrompts.h"
#include "platform/ui/Prompts.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmora");
  if (argc != 5) {
    std::fprintf(stderr, "usage: attached_files_child CATALOGUE SOURCE TITLE STEP\n");
    return 2;
  }
  velmora::testing::ScriptedPrompts prompts;
  prompts.fileAnswers = {{QString::fromLocal8Bit(argv[2])}};
  const velmora::ui::PromptsScope scope(prompts);
  const VelmoraWindows windows(argv[1]);
  windows.Form1().FormShow();
  const QString dieDuring = QString::fromLocal8Bit(argv[3]);
  const int dieAt = QString::fromLocal8Bit(argv[4]).toInt();
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (const QProgressDialog* work : windows.Form2().findChildren<QProgressDialog*>()) {
      if (work->windowTitle() == dieDuring && work->value() >= dieAt) ::raise(SIGKILL);
    }
  });
  const bool afterAdd = dieDuring == QStringLiteral("after");
  if (!afterAdd) watch.start();
  QTimer::singleShot(0, &windows.Form2(), [&] {
    windows.Form2().AttachedFiles().AddChosen();
    if (afterAdd) {
      std::thread([dieAt] {
        std::this_thread::sleep_for(std::chrono::microseconds(dieAt));
        ::raise(SIGKILL);
      }).detach();
    }
    windows.Form2().close();
  });
  windows.Form1().Button5Click();
  while (afterAdd) ::pause();
  return 0;
}

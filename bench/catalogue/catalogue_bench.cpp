// The catalogue window on a large catalogue: the start until the live list shows its first rows,
// and the handlers that bring a list back in step (the Articles tab selected again, a click on
// the title's heading that sorts the list, add, add to the list sorted by title, delete,
// restore), each until the window has painted what it changed. Run once per measurement in a
// fresh process, on the offscreen platform.
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "catalogue/TForm1.h"
#include "platform/ui/Prompts.h"
#include "table/ArticleTable.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every question answered OK.
class Agree : public velmora::ui::Prompts {
 public:
  void Message(const QString&) override {}
  bool Confirm(const QString&) override { return true; }
  void Error(const QString& text, const QString& details) override {
    std::fprintf(stderr, "catalogue_bench: %s\n%s\n", text.toUtf8().constData(),
                 details.toUtf8().constData());
    std::_Exit(1);
  }
  int Choose(const QString&, const QStringList& answers) override {
    return static_cast<int>(answers.size()) - 1;
  }
  std::optional<QFont> ChooseFont(const QFont&) override { return std::nullopt; }
  std::optional<QColor> ChooseColor(const QColor&) override { return std::nullopt; }
  QStringList ChooseFiles() override { return {}; }
  std::optional<QString> AskPassword(const QString&) override { return std::nullopt; }
  std::optional<QString> ChooseSaveFile(const QString&) override { return std::nullopt; }
  bool OpenWithApplication(const QString&) override { return false; }
};

// Calls `then` once, after the first paint of the grid that shows rows.
class FirstRows : public QObject {
 public:
  FirstRows(velmora::ui::DBGrid& grid, std::function<void()> then)
      : grid_(grid), then_(std::move(then)) {
    grid_.viewport()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && grid_.model()->rowCount() > 0 && then_) {
      // Queued, so that it runs once this paint is done.
      QTimer::singleShot(0, this, std::exchange(then_, nullptr));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  velmora::ui::DBGrid& grid_;
  std::function<void()> then_;
};

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs `handler` and the painting it caused; prints "SECONDS PEAK_KIB CHANGE", CHANGE being how
// many rows `query` gained.
void Timed(TForm1& window, velmora::db::Query& query, const std::function<void()>& handler) {
  const int before = query.RecordCount();
  const auto start = Clock::now();
  handler();
  QApplication::processEvents();
  window.repaint();
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  std::printf("%.9f %ld %d\n", elapsed.count(), PeakKiB(), query.RecordCount() - before);
}

const QString kTitle = QString::fromUtf8(velmora::table::kTitleField);

void SelectRecycleBin(TForm1& window) {
  window.PageControl1->setCurrentIndex(1);
  QApplication::processEvents();
}

// The article that the delete benchmark moved to the recycle bin: the first live one.
qint64 FirstLiveId(TForm1& window) {
  return window.ADOQuery1->CellValue(0, 0).toLongLong();
}

void Operate(TForm1& window, const std::string& operation) {
  velmora::db::Query& live = *window.ADOQuery1;
  velmora::db::Query& bin = *window.ADOQuery2;
  if (operation == "tab") {
    SelectRecycleBin(window);
    Timed(window, live, [&] { window.PageControl1->setCurrentIndex(0); });
  } else if (operation == "sort") {
    Timed(window, live, [&] { window.DBGrid1TitleClick(kTitle); });
  } else if (operation == "add") {
    Timed(window, live, [&] { window.Button3Click(); });
  } else if (operation == "add-sorted") {
    window.DBGrid1TitleClick(kTitle);
    QApplication::processEvents();
    Timed(window, live, [&] { window.Button3Click(); });
  } else if (operation == "delete") {
    Timed(window, live, [&] { window.Button4Click(); });
  } else if (operation == "restore") {
    // The first live article goes to the recycle bin first, untimed, and comes back.
    const qint64 id = FirstLiveId(window);
    window.Button4Click();
    SelectRecycleBin(window);
    for (int row = 0; row < bin.RecordCount(); ++row) {
      if (bin.CellValue(row, 0).toLongLong() == id) bin.MoveTo(row);
    }
    Timed(window, bin, [&] { window.Button10Click(); });
  } else {
    std::fprintf(stderr, "catalogue_bench: unknown operation %s\n", operation.c_str());
    std::_Exit(2);
  }
}

}  // namespace

// catalogue_bench --start FILE: shows the catalogue window on FILE and ends as soon as the live
// list has painted its first rows (time it from outside);
// catalogue_bench --operation tab|sort|add|add-sorted|delete|restore FILE: then runs that handler
// once and prints "SECONDS PEAK_KIB CHANGE" (add-sorted first sorts the list by title, restore
// first deletes the first live article, both untimed).
int main(int argc, char** argv) {
  const bool start = argc == 3 && std::strcmp(argv[1], "--start") == 0;
  const bool operation = argc == 4 && std::strcmp(argv[1], "--operation") == 0;
  if (!start && !operation) {
    std::fprintf(stderr, "usage: catalogue_bench --start FILE | --operation NAME FILE\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  Agree agree;
  const velmora::ui::PromptsScope prompts(agree);
  TForm1 window(argv[argc - 1]);
  const std::string name = operation ? argv[2] : "";
  const FirstRows firstRows(*window.DBGrid1, [&] {
    if (operation) Operate(window, name);
    std::fflush(stdout);
    // The figures are taken; the teardown is no part of them.
    std::_Exit(0);
  });
  window.show();
  return QApplication::exec();
}

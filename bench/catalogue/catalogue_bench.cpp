// The catalogue window on a large catalogue: the start until the live list shows its first rows,
// and the handlers that bring a list back in step (the Articles tab selected again, a click on
// the title's heading that sorts the list, add, add to the list sorted by title, delete,
// restore), each until the window has painted what it changed; a search typed into the search
// field, and the start with the catalogue's care, each with the longest time the event loop did
// not turn. Run once per measurement in a fresh process, on the offscreen platform.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "catalogue/CatalogueCare.h"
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

// The longest time between two turns of the event loop, from Start on: the ticks of a 1 ms timer,
// each of which also calls `onTurn`.
class GapProbe {
 public:
  GapProbe() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, sinceTurn_.restart());
      if (onTurn_) onTurn_();
    });
  }
  void Start(std::function<void()> onTurn) {
    onTurn_ = std::move(onTurn);
    sinceTurn_.start();
    timer_.start();
  }
  qint64 Longest() const { return std::max(longest_, sinceTurn_.elapsed()); }

 private:
  QTimer timer_;
  QElapsedTimer sinceTurn_;
  qint64 longest_ = 0;
  std::function<void()> onTurn_;
};

// As a keyboard types it, one key press and release at a time.
void Type(QWidget& field, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(&field, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(&field, &release);
}

constexpr qint64 kGiveUpMs = 600000;

void Print(double firstRows, qint64 gap, int rows) {
  std::printf("first %.9f gap %lld rows %d\n", firstRows, static_cast<long long>(gap), rows);
  std::fflush(stdout);
  std::_Exit(0);
}

// Types `text` into the search field and Enter, once the whole live list is read; ends when the
// last row found is read, printing the time from Enter until the grid painted the first rows
// found (or said it found none) and the longest pause of the event loop from the first key on.
class TypedSearch : public QObject {
 public:
  TypedSearch(TForm1& window, QString text) : window_(window), text_(std::move(text)) {}

  void Run() {
    velmora::db::Query& list = *window_.ADOQuery1;
    list.RecordCount();
    QApplication::processEvents();
    window_.DBGrid1->viewport()->installEventFilter(this);
    probe_.Start([this] { Check(); });
    window_.Edit1->setFocus();
    for (const QChar c : text_) Type(*window_.Edit1, 0, QString(c));
    if (window_.Edit1->text() != text_) {
      std::fprintf(stderr, "catalogue_bench: the field took '%s'\n",
                   window_.Edit1->text().toUtf8().constData());
      std::_Exit(1);
    }
    entered_.start();
    Type(*window_.Edit1, Qt::Key_Return, QStringLiteral("\r"));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && entered_.isValid() && firstRows_ < 0 &&
        window_.ADOQuery1->LoadedCount() > 0 && window_.DBGrid1->model()->rowCount() > 0) {
      firstRows_ = static_cast<double>(entered_.nsecsElapsed()) / 1e9;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Check() {
    const velmora::db::Query& list = *window_.ADOQuery1;
    if (!entered_.isValid() || list.Loading()) {
      if (entered_.isValid() && entered_.elapsed() > kGiveUpMs) std::_Exit(1);
      return;
    }
    if (list.LoadedCount() > 0 && firstRows_ < 0) return;  // not painted yet
    const double firstRows =
        firstRows_ >= 0 ? firstRows_ : static_cast<double>(entered_.nsecsElapsed()) / 1e9;
    Print(firstRows, probe_.Longest(), list.LoadedCount());
  }

  TForm1& window_;
  QString text_;
  GapProbe probe_;
  QElapsedTimer entered_;
  double firstRows_ = -1;
};

// From the first rows painted until the care is done and the whole live list read.
class CareWatch {
 public:
  explicit CareWatch(TForm1& window) : window_(window) {
    if (window.Care() == nullptr) {
      careDone_ = true;
    } else {
      QObject::connect(window.Care(), &CatalogueCare::Progress, [this](const QString& text) {
        if (text.isEmpty()) careDone_ = true;
      });
    }
  }

  void Run(double firstRows) {
    firstRows_ = firstRows;
    since_.start();
    probe_.Start([this] {
      if (since_.elapsed() > kGiveUpMs) std::_Exit(1);
      if (careDone_ && !window_.ADOQuery1->Loading()) {
        Print(firstRows_, probe_.Longest(), window_.ADOQuery1->LoadedCount());
      }
    });
  }

 private:
  TForm1& window_;
  GapProbe probe_;
  QElapsedTimer since_;
  double firstRows_ = 0;
  bool careDone_ = false;
};

}  // namespace

// catalogue_bench --start FILE: shows the catalogue window on FILE and ends as soon as the live
// list has painted its first rows (time it from outside);
// catalogue_bench --operation tab|sort|add|add-sorted|delete|restore FILE: then runs that handler
// once and prints "SECONDS PEAK_KIB CHANGE" (add-sorted first sorts the list by title, restore
// first deletes the first live article, both untimed);
// catalogue_bench --search FILE TEXT: then types TEXT into the search field and Enter, and prints
// "first SECONDS gap MS rows ROWS": from Enter until the first rows found are painted, the
// longest pause of the event loop from the first key until the last row found is read;
// catalogue_bench --start-care FILE: starts as the program does, the catalogue's care (check,
// backup, indexes) included, and prints the same: from the program's start until the first rows
// are painted, the longest pause from then until the care is done and the live list read.
int main(int argc, char** argv) {
  const auto launched = Clock::now();
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool start = argc == 3 && (mode == "--start" || mode == "--start-care");
  const bool operation = argc == 4 && mode == "--operation";
  const bool search = argc == 4 && mode == "--search";
  if (!start && !operation && !search) {
    std::fprintf(stderr,
                 "usage: catalogue_bench --start FILE | --start-care FILE | --operation NAME FILE "
                 "| --search FILE TEXT\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  Agree agree;
  const velmora::ui::PromptsScope prompts(agree);
  TForm1 window(search ? argv[2] : argv[argc - 1]);
  TypedSearch typed(window, search ? QString::fromUtf8(argv[3]) : QString());
  std::unique_ptr<CareWatch> care;
  const FirstRows firstRows(*window.DBGrid1, [&] {
    if (search) return typed.Run();
    if (care) {
      const std::chrono::duration<double> shown = Clock::now() - launched;
      return care->Run(shown.count());
    }
    if (operation) Operate(window, argv[2]);
    std::fflush(stdout);
    // The figures are taken; the teardown is no part of them.
    std::_Exit(0);
  });
  if (mode == "--start-care") {
    // As main does: the catalogue opened before the window shows, the care once it shows.
    if (!window.OpenCatalogue()) return 1;
    window.show();
    window.StartCatalogueCare();
    care = std::make_unique<CareWatch>(window);
  } else {
    window.show();
  }
  return QApplication::exec();
}

// attach_bench: a large tree attached to an article and stored, then saved back to disk, through
// the real windows, each measured for its peak memory above the baseline and for the longest
// time the event loop did not turn (a timer probe).
//
//   attach_bench --make-tree DIR MIB    40 large files and 10,000 small ones, MIB in all
//   attach_bench --store DIR WORK       attaches DIR to a new article of WORK/items.mdb, posts it
//   attach_bench --save WORK OUT        saves that article into OUT
//
// --store and --save print one line: "seconds S baseline B peak P gap G" (KiB, milliseconds).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "article/TForm2.h"
#include "attach/TForm3.h"
#include "bench/support/ProcStatus.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "platform/engine/Command.h"
#include "platform/ui/DirectoryList.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WorkDialog.h"
#include "save/TForm5.h"
#include "table/ArticleTable.h"

namespace {

using velmora::bench::StatusKiB;

// Starts the peak (VmHWM) again from the current resident size.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void MakeTree(const std::filesystem::path& root, long long mebibytes) {
  constexpr int kLarge = 40;
  constexpr int kSmall = 10000;
  const long long smallBytes = 4096;
  const long long largeBytes = std::max(0LL, (mebibytes << 20) - kSmall * smallBytes) / kLarge;
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7919 % 251);
  for (int file = 0; file < kLarge; ++file) {
    const std::filesystem::path dir = root / ("большие" + std::to_string(file % 4));
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / ("файл" + std::to_string(file) + ".bin"), std::ios::binary);
    for (long long left = largeBytes; left > 0; left -= static_cast<long long>(chunk.size())) {
      out.write(chunk.data(), std::min<long long>(left, static_cast<long long>(chunk.size())));
    }
  }
  for (int file = 0; file < kSmall; ++file) {
    const std::filesystem::path dir = root / "мелкие" / std::to_string(file % 100);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (std::to_string(file) + ".txt"), std::ios::binary)
        .write(chunk.data() + file % 1000, smallBytes);
  }
}

// Answers every message with nothing, so that no box waits for a click.
class SilentPrompts : public velmora::ui::QtPrompts {
 public:
  void Message(const QString&) override {}
  bool Confirm(const QString&) override { return true; }
  void Error(const QString& text, const QString& details) override {
    std::fprintf(stderr, "attach_bench: %s\n%s\n", text.toLocal8Bit().constData(),
                 details.toLocal8Bit().constData());
    std::exit(1);
  }
};

// The longest time between two turns of the event loop while `work` runs.
class GapProbe {
 public:
  GapProbe() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout,
                     [this] { longest_ = std::max(longest_, sinceTurn_.restart()); });
  }
  qint64 Measure(const std::function<void()>& work) {
    sinceTurn_.start();
    timer_.start();
    work();
    longest_ = std::max(longest_, sinceTurn_.elapsed());
    timer_.stop();
    return longest_;
  }

 private:
  QTimer timer_;
  QElapsedTimer sinceTurn_;
  qint64 longest_ = 0;
};

void Report(const std::function<void()>& work) {
  const long long baseline = StatusKiB("VmRSS");
  ResetPeak();
  QElapsedTimer wall;
  wall.start();
  const qint64 gap = GapProbe().Measure(work);
  std::printf("seconds %.3f baseline %lld peak %lld gap %lld\n",
              static_cast<double>(wall.nsecsElapsed()) / 1e9, baseline, StatusKiB("VmHWM"),
              static_cast<long long>(gap));
}

int Store(const std::filesystem::path& tree, const std::filesystem::path& work) {
  QDir::setCurrent(QString::fromStdString(work.string()));
  velmora::table::CreateEmptyCatalogue(work / velmora::table::kDatabaseFile);
  VelmoraWindows windows;
  TForm1& form1 = windows.Form1();
  form1.ADOCommand1.SetCommandText("insert into [table](nameitem, dele) values('big', true)");
  form1.ADOCommand1.Execute();
  form1.show();
  QApplication::processEvents();
  form1.ADOQuery1->Close();
  form1.ADOQuery1->Open();
  form1.ADOQuery1->Edit();
  TForm3& form3 = windows.Form3();
  form3.ListBox1->clear();
  form3.Button6Click();
  Report([&] {
    form3.AddSources({tree.string() + '/'});
    form3.Button3Click();
    // The attach dialog closes and the article window is closed by another click: the event loop
    // turns in between.
    QApplication::processEvents();
    velmora::ui::WorkDialog dialog(&form1, QStringLiteral("Запись статьи"));
    form1.Article().Post(&dialog);
  });
  return 0;
}

int Save(const std::filesystem::path& work, const std::filesystem::path& out) {
  QDir::setCurrent(QString::fromStdString(work.string()));
  std::filesystem::create_directories(out);
  VelmoraWindows windows;
  TForm1& form1 = windows.Form1();
  form1.show();
  QApplication::processEvents();
  TForm5& form5 = windows.Form5();
  form5.DirectoryListBox1->SetDirectory(QString::fromStdString(out.string()));
  Report([&] { form5.Button1Click(); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmora");
  SilentPrompts prompts;
  const velmora::ui::PromptsScope silent(prompts);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--make-tree" && argc == 4) {
    MakeTree(argv[2], std::atoll(argv[3]));
    return 0;
  }
  if (mode == "--store" && argc == 4) return Store(argv[2], argv[3]);
  if (mode == "--save" && argc == 4) return Save(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: attach_bench --make-tree DIR MIB | --store DIR WORK | --save WORK OUT\n");
  return 2;
}

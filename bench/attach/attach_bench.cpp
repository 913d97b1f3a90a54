// attach_bench: a large tree attached to an article and stored, then saved back to disk, through
// the real windows, each measured for its peak memory above the baseline and for the longest
// time the event loop did not turn (a timer probe).
//
//   attach_bench --make-tree DIR MIB    40 large files and 10,000 small ones, MIB in all
//   attach_bench --store DIR WORK       attaches DIR to a new article of WORK/items.mdb, posts it
//   attach_bench --save WORK OUT        saves that article into OUT
//   attach_bench --make-package WORK MIB COUNT
//                                       an article of WORK/items.mdb holding a package of MIB
//                                       in COUNT files, the one at line COUNT - 10 of 4 KiB,
//                                       stored as the article window stores it
//   attach_bench --open WORK LINE       the article window in view mode, a double-click on LINE
//                                       until its file is written and handed to its application
//
// --store, --save and --open print one line: "seconds S baseline B peak P gap G" (KiB,
// milliseconds).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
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
#include "package/FileIo.h"
#include "package/tests/TestTree.h"
#include "platform/engine/Command.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DirectoryList.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WorkDialog.h"
#include "save/TForm5.h"
#include "table/ArticleTable.h"
#include "table/PendingPackage.h"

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
  // Takes the time the file was handed over, and its size as written.
  bool OpenWithApplication(const QString& path) override {
    if (clock != nullptr) openedAfter = clock->nsecsElapsed();
    struct stat st {};
    openedSize = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_size : -1;
    return true;
  }
  const QElapsedTimer* clock = nullptr;
  qint64 openedAfter = -1;
  long long openedSize = -1;
};

SilentPrompts* prompts = nullptr;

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

// Prints the figures of `work`: its seconds are those until the file was handed over where one
// was.
void Report(const std::function<void()>& work) {
  const long long baseline = StatusKiB("VmRSS");
  ResetPeak();
  QElapsedTimer wall;
  wall.start();
  prompts->clock = &wall;
  const qint64 gap = GapProbe().Measure(work);
  const qint64 nanoseconds = prompts->openedAfter >= 0 ? prompts->openedAfter : wall.nsecsElapsed();
  prompts->clock = nullptr;
  std::printf("seconds %.3f baseline %lld peak %lld gap %lld\n",
              static_cast<double>(nanoseconds) / 1e9, baseline, StatusKiB("VmHWM"),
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

// The stored name of file `index` of the package of --make-package.
std::string StoredName(int index) {
  return "файлы\\" + std::to_string(index / 100) + "\\" + std::to_string(index) + ".bin";
}

int MakePackage(const std::filesystem::path& work, long long mebibytes, int count) {
  QDir::setCurrent(QString::fromStdString(work.string()));
  velmora::table::CreateEmptyCatalogue(work / velmora::table::kDatabaseFile);
  VelmoraWindows windows;
  TForm1& form1 = windows.Form1();
  form1.ADOCommand1.SetCommandText("insert into [table](nameitem, dele) values('пакет', true)");
  form1.ADOCommand1.Execute();
  form1.show();
  QApplication::processEvents();
  form1.ADOQuery1->Close();
  form1.ADOQuery1->Open();
  velmora::table::CurrentArticle& article = form1.Article();
  const int small = count - 10;
  const long long smallBytes = count > 1 ? 4096 : 0;
  const long long each = ((mebibytes << 20) - smallBytes) / count;
  std::string chunk(8 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7919 % 251);
  auto pending = article.NewPendingPackage();
  const auto write = [&](std::string_view bytes) {
    if (!velmora::package::WriteAll(pending->Fd(), bytes)) {
      std::perror("attach_bench: the package");
      std::exit(1);
    }
  };
  write(velmora::testing::Header(count));
  QStringList names;
  for (int index = 0; index < count; ++index) {
    const std::string name = StoredName(index);
    names.append(QString::fromStdString(name));
    const long long size = index == small ? smallBytes : each;
    write(velmora::testing::Counted(name));
    write(velmora::testing::Int32Bytes(static_cast<std::int32_t>(size)));
    const std::string_view bytes =
        std::string_view(chunk).substr(static_cast<std::size_t>(index % 251));
    for (long long left = size; left > 0;) {
      const auto piece = static_cast<std::size_t>(std::min<long long>(left, chunk.size() - 251));
      write(bytes.substr(0, piece));
      left -= static_cast<long long>(piece);
    }
  }
  pending->Settle(nullptr);
  article.ReplacePackage(std::move(pending));
  article.ReplaceNames(names);
  article.Post(nullptr);
  std::printf("%s\n", StoredName(count > 1 ? small : 0).c_str());
  return 0;
}

int Open(const std::filesystem::path& work, int line) {
  QDir::setCurrent(QString::fromStdString(work.string()));
  VelmoraWindows windows;
  TForm1& form1 = windows.Form1();
  form1.show();
  QApplication::processEvents();
  TForm2& form2 = windows.Form2();
  QTimer::singleShot(0, &form2, [&] {
    velmora::ui::DBMemo& list = *form2.DBMemo2;
    const QTextCursor at(list.document()->findBlockByNumber(line));
    list.setTextCursor(at);
    list.ensureCursorVisible();
    QApplication::processEvents();
    const QPointF point = list.cursorRect(at).center();
    Report([&] {
      QMouseEvent click(QEvent::MouseButtonDblClick, point, list.viewport()->mapToGlobal(point),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(list.viewport(), &click);
    });
    form2.close();
  });
  form1.Button6Click();
  if (prompts->openedSize != 4096) {
    std::fprintf(stderr, "attach_bench: line %d opened %lld bytes, not 4096\n", line,
                 prompts->openedSize);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmora");
  SilentPrompts silentPrompts;
  prompts = &silentPrompts;
  const velmora::ui::PromptsScope silent(silentPrompts);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--make-tree" && argc == 4) {
    MakeTree(argv[2], std::atoll(argv[3]));
    return 0;
  }
  if (mode == "--store" && argc == 4) return Store(argv[2], argv[3]);
  if (mode == "--save" && argc == 4) return Save(argv[2], argv[3]);
  if (mode == "--make-package" && argc == 5) {
    return MakePackage(argv[2], std::atoll(argv[3]), std::atoi(argv[4]));
  }
  if (mode == "--open" && argc == 4) return Open(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: attach_bench --make-tree DIR MIB | --store DIR WORK | --save WORK OUT |\n"
               "       --make-package WORK MIB COUNT | --open WORK LINE\n");
  return 2;
}

// attach_memory [MiB]: builds a tree of that many MiB (512 by default) in a temporary directory,
// attaches it to an article through the real dialogs and posts the row, then prints the peak
// memory above the baseline against the package's size.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "article/TForm2.h"
#include "attach/TForm3.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "platform/engine/Command.h"
#include "table/ArticleTable.h"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Starts the peak (VmHWM) again from the current resident size.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Files of 8 MiB spread over a few directories, written in small pieces.
void MakeTree(const std::filesystem::path& root, long long mebibytes) {
  const std::string chunk(1 << 20, 'v');
  for (long long file = 0; file * 8 < mebibytes; ++file) {
    const std::filesystem::path dir =
        root / QStringLiteral("d%1/вложенная").arg(file % 4).toStdString();
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / QStringLiteral("файл%1.bin").arg(file).toStdString(), std::ios::binary);
    for (int piece = 0; piece < 8; ++piece) out << chunk;
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmora");
  const long long mebibytes = argc > 1 ? std::atoll(argv[1]) : 512;

  const QTemporaryDir temp;
  const std::filesystem::path root(temp.path().toStdString());
  MakeTree(root / "tree", mebibytes);
  QDir::setCurrent(temp.path());
  velmora::catalogue::CreateEmptyCatalogue(root / velmora::catalogue::kDatabaseFile);

  VelmoraWindows windows;
  TForm1& form1 = windows.Form1();
  form1.ADOCommand1.SetCommandText("insert into [table](nameitem, dele) values('big', true)");
  form1.ADOCommand1.Execute();
  form1.show();
  QApplication::processEvents();
  form1.ADOQuery1->Edit();
  TForm3& form3 = windows.Form3();
  form3.ListBox1->clear();
  form3.Button6Click();

  const long long baseline = StatusKiB("VmRSS");
  ResetPeak();
  form3.AddSources({(root / "tree").string() + '/'});
  form3.Button6Click();
  form3.Button3Click();
  const long long attached = StatusKiB("VmHWM");
  form1.ADOQuery1->Post();
  const long long peak = StatusKiB("VmHWM");

  form1.ADOQuery1->Close();
  form1.ADOQuery1->Open();
  const auto packageBytes = static_cast<long long>(
      form1.ADOQuery1->ReadBlob(form1.ADOQuery1->FieldByName("file")).size());
  const double ratio =
      static_cast<double>(peak - baseline) * 1024.0 / static_cast<double>(packageBytes);
  std::printf("tree %lld MiB, package %lld bytes, baseline %lld KiB, peak %lld KiB\n", mebibytes,
              packageBytes, baseline, peak);
  std::printf("peak before the post %lld KiB\n", attached);
  std::printf("peak above baseline / package size: %.3f (bar: below 1.25)\n", ratio);
  return ratio < 1.25 ? 0 : 1;
}

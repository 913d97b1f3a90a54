// Opening the live list of 2,000 articles, each with a 1 MiB package, against the same
// catalogue without packages: time and peak resident memory of a fresh process each. And the live
// list sorted by title beside the same list in id order, on catalogues of any size whose titles
// mix Latin and Cyrillic, cases and Ё: until its first rows are read, and until all of them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "bench/engine/BenchCatalogue.h"
#include "platform/engine/Connection.h"
#include "platform/engine/Query.h"
#include "table/ListOrder.h"

namespace {

constexpr int kArticles = 2000;
constexpr std::size_t kPackage = std::size_t{1} << 20;

std::filesystem::path MakeCatalogue(const std::filesystem::path& dir, const char* name,
                                    bool packages) {
  const auto file = dir / name;
  velmora::bench::Filler filler(file);
  velmora::db::Cursor& insert = filler.Prepare(
      "INSERT INTO [table](nameitem, item, spisfiles, file) VALUES(?, ?, 'a.bin', ?)");
  const std::string package(kPackage, '\x5A');
  const QString text = QStringLiteral("Some text of the article. Текст статьи.");
  for (int i = 0; i < kArticles; ++i) {
    const std::string title = (i % 2 == 0 ? "Article " : "Статья ") + std::to_string(i);
    insert.Bind(1, QString::fromStdString(title));
    insert.Bind(2, text);
    if (packages) {
      insert.BindBytes(3, package);
    } else {
      insert.Bind(3, QVariant());
    }
    filler.Step();
  }
  return file;
}

// Titles of two to five words of Latin or Cyrillic syllables, each word in lower, title or
// upper case, the same on every run.
std::filesystem::path MakeTitles(const std::filesystem::path& file, int articles) {
  static const std::array<const char*, 24> syllables{
      "ба", "ве", "го", "да", "ёж", "же", "зи", "ко", "ле", "мё", "но", "пу",
      "ра", "се", "ту", "ша", "ba", "ce", "di", "fo", "ga", "lu", "mo", "re"};
  velmora::bench::Filler filler(file);
  velmora::db::Cursor& insert =
      filler.Prepare("INSERT INTO [table](nameitem, item) VALUES(?, 'Текст статьи.')");
  std::mt19937 random(7);
  std::uniform_int_distribution<int> words(2, 5);
  std::uniform_int_distribution<int> length(1, 4);
  std::uniform_int_distribution<std::size_t> syllable(0, syllables.size() - 1);
  std::uniform_int_distribution<int> spelling(0, 5);
  for (int i = 0; i < articles; ++i) {
    QStringList title;
    for (int w = words(random); w > 0; --w) {
      QString word;
      for (int n = length(random); n > 0; --n)
        word += QString::fromUtf8(syllables[syllable(random)]);
      const int kind = spelling(random);
      if (kind == 0) word = word.toUpper();
      if (kind == 1) word[0] = word[0].toUpper();
      title << word;
    }
    insert.Bind(1, title.join(u' '));
    filler.Step();
  }
  return file;
}

struct Measure {
  double seconds;
  long peakKiB;
  int rows;
};

// Rows enough for several screens: what "the first rows" are.
constexpr int kFirstRows = 256;

// In the child: open the live list once, in `order`, and report the time until its first rows are
// read (Open reads them before it returns, or a server's first slice may hold fewer; the rest is
// read while the window is idle) or every row.
int OpenListOnce(const char* file, const velmora::table::ListOrder& order, bool whole) {
  velmora::db::Connection connection(file);
  velmora::db::Query query(connection);
  query.SetSQL(velmora::table::LiveListStatement());
  const auto start = std::chrono::steady_clock::now();
  // As the window does at every open: the catalogue is asked for the index of the titles.
  query.SetSort(velmora::table::SortTerms(connection, order));
  query.Open();
  while (!whole && query.Loading() && query.LoadedCount() < kFirstRows) {
    QCoreApplication::processEvents();
  }
  const int rows = whole ? query.RecordCount() : std::min(query.LoadedCount(), kFirstRows);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.9f %ld %d\n", elapsed.count(), usage.ru_maxrss, rows);
  return 0;
}

const std::map<std::string, velmora::table::ListOrder>& Orders() {
  using velmora::table::SortField;
  static const std::map<std::string, velmora::table::ListOrder> orders{
      {"none", {}},
      {"id", {SortField::Id, false}},
      {"title", {SortField::Title, false}},
      {"title-desc", {SortField::Title, true}},
  };
  return orders;
}

// Runs this same executable again with --open-list, its standard output going into a pipe, and
// parses the one line it prints.
Measure InFreshProcess(const std::filesystem::path& file) {
  std::array<int, 2> pipeEnds{};
  if (pipe(pipeEnds.data()) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    execl("/proc/self/exe", "open_list_bench", "--open-list", file.c_str(), nullptr);
    // Reached only if execl fails. A plain exit would run the static destructors copied from the
    // parent, and the one in Dir() would delete the catalogues the parent still uses.
    _exit(127);
  }
  // Without this the parent itself would hold a write end open and the read loop below would never
  // see the end of the output.
  close(pipeEnds[1]);
  std::string out;
  std::array<char, 256> buffer{};
  ssize_t got = 0;
  while ((got = read(pipeEnds[0], buffer.data(), buffer.size())) > 0) {
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Measure measure{};
  // A child that failed before printing leaves fewer than three fields, for example an empty
  // string after exit code 127, and ends up in the throw.
  if (std::sscanf(out.c_str(), "%lf %ld %d", &measure.seconds, &measure.peakKiB, &measure.rows) !=
      3) {
    throw std::runtime_error("child failed: " + out);
  }
  return measure;
}

// Static, so the directory and its catalogues last until the process ends and are then removed.
const QTemporaryDir& Dir() {
  static const QTemporaryDir dir;
  return dir;
}

// The first call builds both catalogues, whichever variant it measures; later calls reuse them.
// The statics are initialized in order, as the files need the directory.
void OpenLiveList(benchmark::State& state, bool packages) {
  static const std::filesystem::path dir(Dir().path().toStdString());
  static const auto without = MakeCatalogue(dir, "without.mdb", false);
  static const auto with = MakeCatalogue(dir, "with.mdb", true);
  const auto& file = packages ? with : without;
  long peak = 0;
  int rows = 0;
  for (auto _ : state) {
    const Measure measure = InFreshProcess(file);
    // Reports the child's own figure, so starting the process and reading the pipe do not count.
    state.SetIterationTime(measure.seconds);
    // The highest peak of all iterations is kept, not the last or the mean; a peak of 51200 KiB is
    // shown as 50 MiB.
    peak = std::max(peak, measure.peakKiB);
    rows = measure.rows;
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["rows"] = rows;
  state.counters["file_MiB"] =
      static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
}

void BM_OpenLiveList_NoPackages(benchmark::State& state) {
  OpenLiveList(state, false);
}
void BM_OpenLiveList_1MiBPackages(benchmark::State& state) {
  OpenLiveList(state, true);
}

// UseManualTime makes the library take the time given to SetIterationTime; the fixed count means
// ten child processes per run.
BENCHMARK(BM_OpenLiveList_NoPackages)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_OpenLiveList_1MiBPackages)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

// open_list_bench --make DIR: writes without.mdb and with.mdb into DIR (for bench/run);
// open_list_bench --open-list FILE: opens the live list once and prints "SECONDS PEAK_KIB ROWS";
// open_list_bench --make-titles FILE ARTICLES: a catalogue of ARTICLES articles of mixed titles;
// open_list_bench --list FILE none|id|title|title-desc first|all: opens the live list in that
// order and prints "SECONDS PEAK_KIB ROWS" once its first rows are read, or all of them.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--open-list") == 0) return OpenListOnce(argv[2], {}, true);
  if (argc == 5 && std::strcmp(argv[1], "--list") == 0 && Orders().contains(argv[3])) {
    // The rows past the first are read as the event loop turns, by a timer.
    int qtArgc = 1;
    const QCoreApplication app(qtArgc, argv);
    return OpenListOnce(argv[2], Orders().at(argv[3]), std::strcmp(argv[4], "all") == 0);
  }
  if (argc == 4 && std::strcmp(argv[1], "--make-titles") == 0) {
    MakeTitles(argv[2], std::atoi(argv[3]));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
    MakeCatalogue(argv[2], "without.mdb", false);
    MakeCatalogue(argv[2], "with.mdb", true);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

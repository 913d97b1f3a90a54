// A body search ('%word%') over 100,000 bodies of about 2 KB, Latin and Cyrillic mixed: the
// engine's Jet LIKE against SQLite's built-in LIKE on the same file, side by side.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/engine/BenchCatalogue.h"
#include "platform/engine/Connection.h"
#include "platform/engine/Query.h"
#include "table/ArticleTable.h"

namespace {

constexpr int kBodies = 100000;
constexpr std::size_t kBodySize = 2000;

void MakeCatalogue(const std::filesystem::path& file) {
  velmora::bench::Filler filler(file);
  sqlite3_stmt* insert = filler.Prepare("INSERT INTO [table](nameitem, item) VALUES('t', ?)");
  const std::vector<std::string> words{
      "the",   "catalogue", "article", "Velmora", "package", "directory", "Linux",  "files",
      "text",  "статья",    "каталог", "файлы",   "поиск",   "текст",     "Данные", "работа",
      "sword", "wordless?", "WORK",    "wood",    "слово",   "словарь",   "and",    "и"};
  std::mt19937 random(42);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> rare(0, 99);
  for (int i = 0; i < kBodies; ++i) {
    std::string body;
    while (body.size() < kBodySize) {
      body += words[pick(random)];
      body += ' ';
    }
    // One body in a hundred holds the words searched for.
    if (rare(random) == 0) body += "Wordsmith слово-ключ";
    sqlite3_bind_text(insert, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    filler.Step();
  }
}

const std::filesystem::path& File() {
  static const QTemporaryDir dir;
  static const auto file = [] {
    const auto made = std::filesystem::path(dir.path().toStdString()) / "items.mdb";
    MakeCatalogue(made);
    return made;
  }();
  return file;
}

long Count(sqlite3* db, const char* pattern) {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM [table] WHERE (dele=true) AND (item LIKE ?)", -1,
                     &raw, nullptr);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);
  sqlite3_bind_text(raw, 1, pattern, -1, SQLITE_STATIC);
  if (sqlite3_step(raw) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  return sqlite3_column_int64(raw, 0);
}

void Search(benchmark::State& state, bool jet, const char* pattern) {
  velmora::db::Connection connection(File());
  sqlite3* builtin = nullptr;
  sqlite3_open_v2(File().c_str(), &builtin, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(builtin, &sqlite3_close_v2);
  sqlite3* db = jet ? connection.Handle() : builtin;
  long found = 0;
  for (auto _ : state) found = Count(db, pattern);
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * kBodies * static_cast<long>(kBodySize));
}

void BM_BuiltinLike_Latin(benchmark::State& state) {
  Search(state, false, "%wordsm%");
}
void BM_JetLike_Latin(benchmark::State& state) {
  Search(state, true, "%WordSm%");
}
void BM_BuiltinLike_Cyrillic(benchmark::State& state) {
  Search(state, false, "%слово-%");
}
void BM_JetLike_Cyrillic(benchmark::State& state) {
  Search(state, true, "%СЛОВО-%");
}
void BM_JetLike_Set(benchmark::State& state) {
  Search(state, true, "%w[aeiou]rdsm%");
}

BENCHMARK(BM_BuiltinLike_Latin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JetLike_Latin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltinLike_Cyrillic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JetLike_Cyrillic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JetLike_Set)->Unit(benchmark::kMillisecond);

// The body search of the search panel, as the live list's query runs it.
void SetBodySearch(velmora::db::Query& query, const char* pattern) {
  query.SetSQL(velmora::catalogue::SearchStatement(false, true));
  query.SetParameter(velmora::catalogue::kSearchParameter, QString::fromUtf8(pattern));
}

// The statement the engine sends for the body search, learnt on an empty catalogue.
std::string SentBodySearch() {
  const QTemporaryDir dir;
  const auto file = std::filesystem::path(dir.path().toStdString()) / "empty.mdb";
  velmora::catalogue::CreateEmptyCatalogue(file);
  velmora::db::Connection connection(file);
  velmora::db::Query query(connection);
  SetBodySearch(query, "%");
  query.Open();
  return query.SentSQL().toStdString();
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int SearchOnce(const char* file, bool jet, const char* pattern) {
  using Clock = std::chrono::steady_clock;
  if (jet) {
    velmora::db::Connection connection(file);
    velmora::db::Query query(connection);
    SetBodySearch(query, pattern);
    const auto start = Clock::now();
    query.Open();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    std::printf("%.9f %ld %d\n", elapsed.count(), PeakKiB(), query.RecordCount());
    return 0;
  }
  const std::string sent = SentBodySearch();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file, &raw, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close_v2);
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(raw, sent.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "search_bench: %s\n", sqlite3_errmsg(raw));
    return 1;
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared,
                                                                        &sqlite3_finalize);
  sqlite3_bind_text(prepared,
                    sqlite3_bind_parameter_index(prepared, velmora::catalogue::kSearchParameter),
                    pattern, -1, SQLITE_STATIC);
  const auto start = Clock::now();
  int rows = 0;
  std::size_t bytes = 0;
  while (sqlite3_step(prepared) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(prepared); ++i) {
      sqlite3_column_text(prepared, i);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(prepared, i));
    }
    ++rows;
  }
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  benchmark::DoNotOptimize(bytes);
  std::printf("%.9f %ld %d\n", elapsed.count(), PeakKiB(), rows);
  return 0;
}

}  // namespace

// search_bench --make FILE: writes the catalogue of 100,000 bodies (for bench/run);
// search_bench --search FILE velmora|builtin PATTERN: runs the body search once, with Velmora's
// engine or with SQLite's built-in LIKE, and prints "SECONDS PEAK_KIB ROWS".
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
    MakeCatalogue(argv[2]);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--search") == 0) {
    return SearchOnce(argv[2], std::strcmp(argv[3], "velmora") == 0, argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

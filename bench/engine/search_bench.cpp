// A body search ('%word%') over 100,000 bodies of about 2 KB, Latin and Cyrillic mixed: the
// engine's Jet LIKE against SQLite's built-in LIKE on the same file, side by side.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <random>
#include <string>
#include <vector>

#include "bench/engine/BenchCatalogue.h"
#include "platform/engine/Connection.h"

namespace {

constexpr int kBodies = 100000;
constexpr std::size_t kBodySize = 2000;

std::filesystem::path MakeCatalogue(const QTemporaryDir& dir) {
  const auto file = std::filesystem::path(dir.path().toStdString()) / "items.mdb";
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
  return file;
}

const std::filesystem::path& File() {
  static const QTemporaryDir dir;
  static const auto file = MakeCatalogue(dir);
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

}  // namespace

BENCHMARK_MAIN();

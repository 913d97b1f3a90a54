// The search panel's search over articles of about 2 KB (titles of a few words), Latin and
// Cyrillic words of Zipf-distributed frequency: Velmora through its index, Velmora scanning with
// the Jet LIKE (a catalogue whose index is not built yet), and SQLite's built-in LIKE on the same
// file. Two five-letter words, "fjord" and "вьюга", stand in one article in a hundred each.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/engine/BenchCatalogue.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Query.h"
#include "table/ArticleTable.h"
#include "table/SearchIndex.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kArticles = 100000;
constexpr std::size_t kBodySize = 2000;
constexpr int kWordsPerAlphabet = 20000;

// Made of syllables without 'j' and 'ю', so no made-up word spells a searched one.
class Words {
 public:
  Words() : random_(42) {
    const std::vector<std::string> latin{
        "ba", "be", "bi", "bo", "ca", "ce", "co", "da", "de", "di", "do", "fa", "fe", "ga", "go",
        "ha", "ka", "ke", "la", "le", "li", "lo", "ma", "me", "mi", "mo", "na", "ne", "ni", "no",
        "pa", "pe", "po", "ra", "re", "ri", "ro", "sa", "se", "so", "ta", "te", "to", "va", "ve",
        "vi", "za", "st", "tr", "pr", "ch", "sh", "th", "or", "en", "an", "in", "er", "us", "is"};
    const std::vector<std::string> cyrillic{
        "ба", "бе", "би", "бо", "ва", "ве", "ви", "во", "га", "го", "да", "де", "ди", "до", "жа",
        "за", "зе", "ка", "ке", "ки", "ко", "ла", "ле", "ли", "ло", "ма", "ме", "ми", "мо", "на",
        "не", "ни", "но", "па", "пе", "по", "ра", "ре", "ри", "ро", "са", "се", "со", "та", "те",
        "то", "ха", "ча", "ша", "ст", "пр", "тр", "ть", "ой", "ый", "ая", "ие", "ёл", "ёж", "ем"};
    for (const auto* syllables : {&latin, &cyrillic}) {
      std::uniform_int_distribution<std::size_t> syllable(0, syllables->size() - 1);
      std::uniform_int_distribution<int> length(1, 4);
      for (int i = 0; i < kWordsPerAlphabet; ++i) {
        std::string word;
        for (int n = length(random_); n > 0; --n) word += (*syllables)[syllable(random_)];
        words_.push_back(word);
      }
    }
    std::shuffle(words_.begin(), words_.end(), random_);
    std::vector<double> weights;
    for (std::size_t rank = 1; rank <= words_.size(); ++rank) weights.push_back(1.0 / rank);
    zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  const std::string& Next() { return words_[zipf_(random_)]; }
  std::mt19937& Random() { return random_; }

 private:
  std::mt19937 random_;
  std::vector<std::string> words_;
  std::discrete_distribution<std::size_t> zipf_;
};

// The articles of every catalogue here, the same on every run and backend: calls
// `article(title, body)` for each in id order.
template <typename Article>
void MakeArticles(int articles, Article article) {
  Words words;
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> titleWords(3, 6);
  const auto sentence = [&](std::size_t size) {
    std::string text;
    while (text.size() < size) {
      if (!text.empty()) text += percent(words.Random()) < 8 ? ". " : " ";
      text += words.Next();
    }
    return text;
  };
  for (int i = 0; i < articles; ++i) {
    std::string title = sentence(1);
    for (int n = titleWords(words.Random()); n > 1; --n) title += ' ' + words.Next();
    std::string body = sentence(kBodySize);
    for (const char* word : {" fjord", " вьюга"}) {
      if (percent(words.Random()) != 0) continue;
      // A quarter of them in the title.
      if (percent(words.Random()) < 25) {
        title += word;
      } else {
        body.insert(body.find(' ', body.size() / 2), word);
      }
    }
    article(title, body);
  }
}

// A catalogue as a Velmora without the search index made it or, `indexed`, as one with it: the
// index then grows with every article, complete from the start.
void MakeCatalogue(const std::filesystem::path& file, int articles, bool indexed = false) {
  velmora::bench::Filler filler(file);
  if (!indexed) {
    for (const char* drop : {"DROP TRIGGER table_search_insert", "DROP TRIGGER table_search_delete",
                             "DROP TRIGGER table_search_update", "DROP TABLE table_search",
                             "DROP TABLE table_search_state", "DROP TABLE table_search_nul"}) {
      filler.Exec(drop);
    }
  }
  // The UTF-8 goes in as it is, never through a QString and back.
  velmora::db::Cursor& insert = filler.Prepare(
      "INSERT INTO [table](nameitem, item) VALUES(CAST(? AS TEXT), CAST(? AS TEXT))");
  MakeArticles(articles, [&](const std::string& title, const std::string& body) {
    insert.BindBytes(1, title);
    insert.BindBytes(2, body);
    filler.Step();
  });
}

// The same articles as PostgreSQL's COPY text (id, title, body), ids from 1 as SQLite gives them.
void WriteCopy(int articles) {
  std::string line;
  const auto field = [&line](const std::string& text) {
    for (const char c : text) {
      switch (c) {
        case '\\':
          line += "\\\\";
          break;
        case '\t':
          line += "\\t";
          break;
        case '\n':
          line += "\\n";
          break;
        case '\r':
          line += "\\r";
          break;
        default:
          line += c;
      }
    }
  };
  long long id = 0;
  MakeArticles(articles, [&](const std::string& title, const std::string& body) {
    line = std::to_string(++id) + '\t';
    field(title);
    line += '\t';
    field(body);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  });
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::int64_t Number(velmora::db::Connection& connection, const char* sql) {
  const velmora::db::CursorPtr statement = connection.Prepare(sql);
  if (!statement->Step()) throw std::runtime_error(std::string("no row: ") + sql);
  return statement->Int(0);
}

// Builds the index as the catalogue window does for an older catalogue; prints
// "SECONDS INDEX_BYTES TEXT_BYTES".
int BuildIndex(const char* file) {
  const auto start = Clock::now();
  velmora::table::SearchIndex(file).Build({});
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  velmora::db::Connection connection(file);
  std::printf("%.3f %lld %lld\n", elapsed.count(),
              static_cast<long long>(Number(
                  connection, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'table_search%'")),
              static_cast<long long>(Number(connection,
                                            "SELECT sum(length(CAST(nameitem AS BLOB)) + "
                                            "length(CAST(item AS BLOB))) FROM [table]")));
  return 0;
}

struct Scope {
  bool titles;
  bool bodies;
};

Scope ParseScope(const char* name) {
  if (std::strcmp(name, "titles") == 0) return {true, false};
  if (std::strcmp(name, "bodies") == 0) return {false, true};
  return {true, true};
}

// The scan statement as the engine sends it, learnt on an empty catalogue.
std::string SentScan(Scope scope) {
  const QTemporaryDir dir;
  const auto file = std::filesystem::path(dir.path().toStdString()) / "empty.mdb";
  velmora::table::CreateEmptyCatalogue(file);
  velmora::db::Connection connection(file);
  velmora::db::Query query(connection);
  query.SetSQL(velmora::table::SearchStatement(scope.titles, scope.bodies));
  query.SetParameter(velmora::table::kSearchParameter, QStringLiteral("%"));
  query.Open();
  return query.SentSQL().toStdString();
}

// A word the catalogue does not hold: searched once first, as a running program has searched
// before, so that the figures are not those of a process's first steps.
constexpr char kWarmUp[] = "тишина";

// The search panel's search, as the window runs it; the rows, found.
int VelmoraSearch(const char* file, Scope scope, const QString& text, bool report) {
  velmora::db::Connection connection(file);
  velmora::db::Query query(connection);
  const auto search = [&](const QString& what) {
    const velmora::table::Search planned =
        velmora::table::PlanSearch(connection, what, scope.titles, scope.bodies);
    query.SetSQL(planned.statement);
    for (const auto& [name, value] : planned.parameters) query.SetParameter(name, value);
    query.Open();
  };
  search(QString::fromUtf8(kWarmUp));
  const auto start = Clock::now();
  search(text);
  // Every row found, not only the first slice the window shows at once.
  const int found = query.RecordCount();
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  if (report) std::printf("%.9f %ld %d\n", elapsed.count(), PeakKiB(), found);
  return found;
}

// The same statement with SQLite's own LIKE, every column of every row read.
int BuiltinSearch(const char* file, const std::string& sent, const std::string& text, bool report) {
  velmora::db::Connection connection(file);
  velmora::db::CursorPtr statement;
  try {
    // Setting it installs SQLite's own LIKE again, in place of the Jet LIKE of the connection.
    connection.Prepare("PRAGMA case_sensitive_like=OFF")->Run();
    statement = connection.Prepare(sent);
  } catch (const velmora::db::EngineError& error) {
    std::fprintf(stderr, "search_bench: %s\n", error.what());
    return -1;
  }
  int parameter = statement->ParameterCount();
  while (parameter > 0 && statement->ParameterName(parameter) != velmora::table::kSearchParameter) {
    --parameter;
  }
  int rows = 0;
  std::size_t bytes = 0;
  const auto search = [&](const std::string& what) {
    const QString pattern = QString::fromStdString('%' + what + '%');
    statement->Reset();
    statement->Bind(parameter, pattern);
    rows = 0;
    while (statement->Step()) {
      for (int i = 0; i < statement->ColumnCount(); ++i) {
        bytes += static_cast<std::size_t>(statement->Value(i).toString().size());
      }
      ++rows;
    }
  };
  search(kWarmUp);
  const auto start = Clock::now();
  search(text);
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  benchmark::DoNotOptimize(bytes);
  if (report) std::printf("%.9f %ld %d\n", elapsed.count(), PeakKiB(), rows);
  return rows;
}

// --- in-process benchmarks -------------------------------------------------------------------

const std::filesystem::path& IndexedFile() {
  static const QTemporaryDir dir;
  static const auto file = [] {
    const auto made = std::filesystem::path(dir.path().toStdString()) / "items.mdb";
    MakeCatalogue(made, kArticles);
    velmora::table::SearchIndex(made).Build({});
    return made;
  }();
  return file;
}

void BM_Indexed(benchmark::State& state, const char* text) {
  int rows = 0;
  for (auto _ : state) rows = VelmoraSearch(IndexedFile().c_str(), {true, true}, text, false);
  state.counters["found"] = rows;
}

void BM_Builtin(benchmark::State& state, const char* text) {
  const std::string sent = SentScan({true, true});
  int rows = 0;
  for (auto _ : state) rows = BuiltinSearch(IndexedFile().c_str(), sent, text, false);
  state.counters["found"] = rows;
}

BENCHMARK_CAPTURE(BM_Indexed, latin, "FJORD")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Builtin, latin, "fjord")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Indexed, cyrillic, "ВЬЮГА")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Builtin, cyrillic, "вьюга")->Unit(benchmark::kMillisecond);

}  // namespace

// search_bench --make FILE [ARTICLES]: writes a catalogue without the index (for bench/run);
// search_bench --make-indexed FILE ARTICLES: one whose index grew with it;
// search_bench --copy ARTICLES: the same articles as COPY text for a server's table;
// search_bench --index FILE: builds its index, prints "SECONDS INDEX_BYTES TEXT_BYTES";
// search_bench --search FILE velmora|builtin titles|bodies|both TEXT: runs the search panel's
// search once, with Velmora's engine or with SQLite's built-in LIKE, and prints
// "SECONDS PEAK_KIB ROWS".
int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--make") == 0) {
    MakeCatalogue(argv[2], argc == 4 ? std::atoi(argv[3]) : kArticles);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--make-indexed") == 0) {
    MakeCatalogue(argv[2], std::atoi(argv[3]), true);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--copy") == 0) {
    WriteCopy(std::atoi(argv[2]));
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--index") == 0) return BuildIndex(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "--search") == 0) {
    const Scope scope = ParseScope(argv[4]);
    if (std::strcmp(argv[3], "velmora") == 0) {
      VelmoraSearch(argv[2], scope, QString::fromUtf8(argv[5]), true);
      return 0;
    }
    return BuiltinSearch(argv[2], SentScan(scope), argv[5], true) < 0 ? 1 : 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

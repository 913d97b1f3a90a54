#include "table/SearchIndex.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/EngineError.h"
#include "platform/engine/JetLike.h"
#include "platform/engine/Transaction.h"

namespace velmora::table {
namespace {

constexpr char kTokenizer[] = "trigram";
constexpr char kTokenizerOptions[] = "case_sensitive 0";
constexpr std::array<const char*, 6> kObjects{"table_search",        "table_search_state",
                                              "table_search_nul",    "table_search_insert",
                                              "table_search_delete", "table_search_update"};
// The last two characters of every title and body: a pair the text ends with is in no trigram
// that starts with it, and a text of two characters has no trigram at all. A table of its own:
// an index on an expression of the articles would keep their packages from being written in
// place.
constexpr char kEnds[] =
    "CREATE TABLE table_search_ends(id INTEGER PRIMARY KEY, title TEXT, body TEXT);"
    "CREATE INDEX table_search_title_end ON table_search_ends(title);"
    "CREATE INDEX table_search_body_end ON table_search_ends(body);"
    "CREATE TRIGGER table_search_ends_insert AFTER INSERT ON [table] BEGIN "
    "INSERT OR REPLACE INTO table_search_ends VALUES(new.id, "
    "substr(CAST(new.nameitem AS TEXT), -2), substr(CAST(new.item AS TEXT), -2)); END;"
    "CREATE TRIGGER table_search_ends_update AFTER UPDATE OF id, nameitem, item ON [table] BEGIN "
    "DELETE FROM table_search_ends WHERE id=old.id;"
    "INSERT OR REPLACE INTO table_search_ends VALUES(new.id, "
    "substr(CAST(new.nameitem AS TEXT), -2), substr(CAST(new.item AS TEXT), -2)); END;"
    "CREATE TRIGGER table_search_ends_delete AFTER DELETE ON [table] BEGIN "
    "DELETE FROM table_search_ends WHERE id=old.id; END;"
    "INSERT INTO table_search_ends SELECT id, substr(CAST(nameitem AS TEXT), -2), "
    "substr(CAST(item AS TEXT), -2) FROM [table];";
constexpr std::array<const char*, 4> kEndObjects{"table_search_ends", "table_search_ends_insert",
                                                 "table_search_ends_update",
                                                 "table_search_ends_delete"};
// Over the index's terms, to find the trigrams that start with a pair; one per connection.
constexpr char kVocabulary[] =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.table_search_terms USING fts5vocab(main, "
    "table_search, row)";
// More trigrams than this narrow hardly further and only lengthen the query.
constexpr std::size_t kMostTrigrams = 16;
// A set of at most this many characters stands in a run as each of them. Three positions in a
// row that can hold more than kMostSpelt trigrams are left out, and those of all positions with
// a set stay within kMostSpeltInAll.
constexpr std::size_t kMostMembers = 64;
constexpr std::size_t kMostSpelt = 64;
constexpr std::size_t kMostSpeltInAll = 256;

template <std::size_t N>
std::string ObjectList(const std::array<const char*, N>& names) {
  std::string list;
  for (const char* name : names) list += (list.empty() ? "'" : ",'") + std::string(name) + "'";
  return list;
}

// The spellings of a character that FTS5 keeps apart although LIKE takes them as one: one of
// each kind.
class Spellings {
 public:
  explicit Spellings(db::Connection& connection)
      : fts5_(connection.OpenTokenFolding(kTokenizer, kTokenizerOptions)) {
    if (!fts5_) throw db::EngineError("FTS5's trigram tokenizer is not available");
  }

  // How the index holds each spelling of `folded`, as UTF-8.
  std::vector<std::string> IndexForms(char32_t folded) {
    std::vector<std::string> forms;
    for (const char32_t c : Of(folded)) {
      const std::string thrice = fts5_->Folded(c);
      forms.push_back(thrice.substr(0, thrice.size() / 3));
    }
    return forms;
  }

  const std::vector<char32_t>& Of(char32_t folded) {
    auto [found, added] = known_.try_emplace(folded);
    if (added) {
      std::vector<std::string> seen;
      for (const char32_t c : db::CodePointsFoldingTo(folded)) {
        std::string token = fts5_->Folded(c);
        if (std::find(seen.begin(), seen.end(), token) != seen.end()) continue;
        seen.push_back(std::move(token));
        found->second.push_back(c);
      }
    }
    return found->second;
  }

 private:
  std::unique_ptr<db::TokenFolding> fts5_;
  std::map<char32_t, std::vector<char32_t>> known_;
};

// An FTS5 string in which a quote is written twice: a"b becomes "a""b".
QString Quoted(const std::u32string& trigram) {
  QString text = QString::fromUcs4(trigram.data(), static_cast<qsizetype>(trigram.size()));
  return u'"' + text.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Every spelling the index may hold for this trigram, as an FTS5 alternative.
QString TrigramQuery(const std::u32string& trigram, Spellings& spellings) {
  // Grows each combination by one character at a time: with 2, 1 and 2 spellings for the three
  // characters the list goes from 1 to 2, 2 and 4 alternatives.
  std::vector<std::u32string> all{U""};
  for (const char32_t c : trigram) {
    std::vector<std::u32string> longer;
    for (const std::u32string& start : all) {
      for (const char32_t spelling : spellings.Of(c)) longer.push_back(start + spelling);
    }
    all = std::move(longer);
  }
  QStringList alternatives;
  for (const std::u32string& each : all) alternatives << Quoted(each);
  // AND binds tighter than OR in FTS5, so several alternatives need parentheses before Narrowing
  // joins them with AND.
  return alternatives.size() == 1 ? alternatives.front()
                                  : u'(' + alternatives.join(QStringLiteral(" OR ")) + u')';
}

// Pieces of the runs that the index sees as the text holds them: U+FFFD also stands for invalid
// bytes, which FTS5 reads otherwise, and a NUL ends what FTS5 reads.
std::vector<std::u32string> IndexablePieces(const std::vector<std::u32string>& runs) {
  std::vector<std::u32string> pieces;
  for (const std::u32string& run : runs) {
    std::u32string piece;
    for (const char32_t c : run) {
      if (c == 0 || c == 0xFFFD) {
        // Cutting here keeps a trigram from spanning the unreliable character: "ab", U+FFFD, "cde"
        // gives "ab" and "cde". Empty or short pieces do no harm, as they yield no trigram.
        pieces.push_back(std::exchange(piece, {}));
      } else {
        piece += c;
      }
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// The same for runs whose positions may hold one of a few characters (JetPattern::LiteralChoices).
using ChoiceRun = std::vector<std::u32string>;

std::vector<ChoiceRun> IndexableChoices(const std::vector<ChoiceRun>& runs) {
  std::vector<ChoiceRun> pieces;
  for (const ChoiceRun& run : runs) {
    ChoiceRun piece;
    for (const std::u32string& choices : run) {
      if (choices.find_first_of(U"\0\uFFFD", 0, 2) != std::u32string::npos) {
        pieces.push_back(std::exchange(piece, {}));
      } else {
        piece.push_back(choices);
      }
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::int64_t Number(db::Connection& connection, const std::string& sql, std::int64_t a = 0,
                    std::int64_t b = 0) {
  const db::CursorPtr statement = connection.Prepare(sql);
  if (statement->ParameterCount() >= 1) statement->BindInt(1, a);
  if (statement->ParameterCount() >= 2) statement->BindInt(2, b);
  return statement->Step() ? statement->Int(0) : -1;
}

void Run(db::Connection& connection, const std::string& sql, std::int64_t from, std::int64_t to) {
  const db::CursorPtr statement = connection.Prepare(sql);
  statement->BindInt(1, from);
  statement->BindInt(2, to);
  statement->Run();
}

// Rows with id up to `built`, or past `last` (added since Create), are in the index; Build moves
// `built` up to `last`. The triggers touch only those rows, so Build and the program's own writes
// never index a row twice or miss one.
std::string Covered(const std::string& id) {
  // With built 100 and last 250, rows 80 and 260 are covered but 180 is not: a change to 180
  // leaves the index alone, and Build later reads the row as it then stands.
  return "EXISTS(SELECT 1 FROM table_search_state WHERE " + id + " <= built OR " + id + " > last)";
}

// FTS5 reads a text only up to its first NUL; such articles are candidates for every search.
std::string HasNul(const std::string& row) {
  // A NULL column makes its instr NULL, which counts as no NUL found unless the other column has
  // one.
  return "(instr(" + row + ".nameitem, char(0)) OR instr(" + row + ".item, char(0)))";
}

}  // namespace

namespace {

std::string TrigramSchema() {
  const std::string indexNew = "INSERT INTO table_search(rowid, nameitem, item) ";
  const std::string unindexOld =
      "INSERT INTO table_search(table_search, rowid, nameitem, item) "
      "SELECT 'delete', old.id, old.nameitem, old.item ";
  const std::string markNew = "INSERT OR IGNORE INTO table_search_nul(id) SELECT new.id WHERE ";
  const std::string unmarkOld = "DELETE FROM table_search_nul WHERE id=old.id;";
  return std::string(
             "CREATE VIRTUAL TABLE table_search USING fts5(nameitem, item, content='', "
             "columnsize=0, detail=column, tokenize='") +
         kTokenizer + ' ' + kTokenizerOptions +
         "');"
         "CREATE TABLE table_search_state(built INTEGER NOT NULL, last INTEGER NOT NULL);"
         "INSERT INTO table_search_state SELECT 0, coalesce(max(id), 0) FROM [table];"
         "CREATE TABLE table_search_nul(id INTEGER PRIMARY KEY);"
         "CREATE TRIGGER table_search_insert AFTER INSERT ON [table] WHEN " +
         Covered("new.id") + " BEGIN " + indexNew + "VALUES(new.id, new.nameitem, new.item);" +
         markNew + HasNul("new") + "; END;" +
         "CREATE TRIGGER table_search_delete AFTER DELETE ON [table] WHEN " + Covered("old.id") +
         " BEGIN " + unindexOld + ";" + unmarkOld + " END;" +
         "CREATE TRIGGER table_search_update AFTER UPDATE OF id, nameitem, item ON [table] BEGIN " +
         unindexOld + "WHERE " + Covered("old.id") + ";" + unmarkOld + indexNew +
         "SELECT new.id, new.nameitem, new.item WHERE " + Covered("new.id") + ";" + markNew +
         Covered("new.id") + " AND " + HasNul("new") + "; END;";
}

}  // namespace

std::string SearchIndexSchema() {
  return TrigramSchema() + kEnds;
}

bool SearchIndexExists(db::Connection& connection) {
  return Number(connection, "SELECT count(*) FROM sqlite_schema WHERE name IN (" +
                                ObjectList(kObjects) + ")") ==
         static_cast<std::int64_t>(kObjects.size());
}

void CreateSearchIndex(db::Connection& connection) {
  std::string sql;
  for (const char* name : {"table_search_insert", "table_search_delete", "table_search_update"}) {
    sql += std::string("DROP TRIGGER IF EXISTS ") + name + ";";
  }
  for (const char* name : {"table_search", "table_search_state", "table_search_nul"}) {
    sql += std::string("DROP TABLE IF EXISTS ") + name + ";";
  }
  for (const char* name : kEndObjects) {
    sql += std::string(name == kEndObjects.front() ? "DROP TABLE IF EXISTS "
                                                   : "DROP TRIGGER IF EXISTS ") +
           name + ";";
  }
  connection.Execute(sql + SearchIndexSchema());
}

SearchIndex::SearchIndex(std::filesystem::path file, int articlesPerStep)
    : connection_(std::move(file)), articlesPerStep_(std::max(articlesPerStep, 1)) {}

bool SearchIndex::Exists() {
  return SearchIndexExists(connection_);
}

void SearchIndex::Create() {
  db::Transaction transaction(connection_);
  CreateSearchIndex(connection_);
  transaction.Commit();
}

bool SearchIndex::Build(const std::function<void(Progress)>& progress, std::stop_token stop) {
  if (!Exists()) Create();
  if (Number(connection_, "SELECT count(*) FROM sqlite_schema WHERE name IN (" +
                              ObjectList(kEndObjects) + ")") !=
      static_cast<std::int64_t>(kEndObjects.size())) {
    // An index made by an older Velmora lacks them; made in one go.
    db::Transaction transaction(connection_);
    std::string sql;
    for (const char* name : kEndObjects) {
      sql += std::string(name == kEndObjects.front() ? "DROP TABLE IF EXISTS "
                                                     : "DROP TRIGGER IF EXISTS ") +
             name + ";";
    }
    connection_.Execute(sql + kEnds);
    transaction.Commit();
  }
  const std::string counted = "SELECT count(*) FROM [table] WHERE id > ?1 AND id <= ?2";
  const std::int64_t built = Number(connection_, "SELECT built FROM table_search_state");
  const std::int64_t last = Number(connection_, "SELECT last FROM table_search_state");
  Progress reached{Number(connection_, "SELECT count(*) FROM [table] WHERE id <= ?1", built), 0};
  reached.total = reached.done + Number(connection_, counted, built, last);
  while (true) {
    db::Transaction transaction(connection_);
    const std::int64_t from = Number(connection_, "SELECT built FROM table_search_state");
    if (from >= last) return true;
    const std::int64_t stepEnd =
        Number(connection_,
               "SELECT id FROM [table] WHERE id > ?1 AND id <= ?2 ORDER BY id LIMIT 1 OFFSET " +
                   std::to_string(articlesPerStep_ - 1),
               from, last);
    const std::int64_t to = stepEnd < 0 ? last : stepEnd;
    Run(connection_,
        "INSERT INTO table_search(rowid, nameitem, item) "
        "SELECT id, nameitem, item FROM [table] WHERE id > ?1 AND id <= ?2",
        from, to);
    reached.done += connection_.Changes();
    Run(connection_,
        "INSERT OR IGNORE INTO table_search_nul(id) SELECT id FROM [table] "
        "WHERE id > ?1 AND id <= ?2 AND (instr(nameitem, char(0)) OR instr(item, char(0)))",
        from, to);
    Run(connection_, "UPDATE table_search_state SET built = ?2", from, to);
    transaction.Commit();
    if (progress) progress({std::min(reached.done, reached.total), reached.total});
    if (to >= last) return true;
    if (stop.stop_requested()) return false;
  }
}

bool SearchIndex::Ready(db::Connection& connection) {
  if (!connection.Can().ownSearchIndex) return false;
  try {
    const db::CursorPtr statement = connection.TryPrepare(
        "SELECT built >= last FROM table_search_state WHERE (SELECT count(*) FROM sqlite_schema "
        "WHERE name IN (" +
        ObjectList(kObjects) + "," + ObjectList(kEndObjects) +
        ")) = " + std::to_string(kObjects.size() + kEndObjects.size()));
    return statement && statement->Step() && statement->Int(0) != 0;
  } catch (const db::EngineError&) {
    return false;
  }
}

BulkInsertScope::BulkInsertScope(db::Connection& connection) : connection_(connection) {
  if (!connection.Can().ownSearchIndex || !SearchIndexExists(connection) ||
      Number(connection, "SELECT count(*) FROM sqlite_schema WHERE name IN (" +
                             ObjectList(kEndObjects) + ")") !=
          static_cast<std::int64_t>(kEndObjects.size())) {
    return;
  }
  const db::CursorPtr read = connection.Prepare(
      "SELECT sql FROM sqlite_schema WHERE name IN ('table_search_insert', "
      "'table_search_ends_insert') ORDER BY name");
  while (read->Step()) triggers_.push_back(read->Value(0).toString().toStdString());
  connection.Execute("DROP TRIGGER table_search_insert; DROP TRIGGER table_search_ends_insert;");
}

void BulkInsertScope::Finish() {
  if (triggers_.empty()) return;
  // Every article has its ends, so the new ones are those without; the index takes those the
  // trigger would have taken.
  const std::string added = "NOT EXISTS(SELECT 1 FROM table_search_ends e WHERE e.id=t.id)";
  const std::string indexed = added + " AND " + Covered("t.id");
  connection_.Execute(
      "INSERT INTO table_search(rowid, nameitem, item) SELECT id, nameitem, item FROM [table] t "
      "WHERE " +
      indexed +
      ";"
      "INSERT OR IGNORE INTO table_search_nul(id) SELECT id FROM [table] t WHERE " +
      indexed + " AND " + HasNul("t") +
      ";"
      "INSERT INTO table_search_ends SELECT id, substr(CAST(nameitem AS TEXT), -2), "
      "substr(CAST(item AS TEXT), -2) FROM [table] t WHERE " +
      added + ";");
  for (const std::string& trigger : triggers_) connection_.Execute(trigger);
  triggers_.clear();
}

namespace {

QString Text(const std::u32string& characters) {
  return QString::fromUcs4(characters.data(), static_cast<qsizetype>(characters.size()));
}

// One FTS5 query for both columns, or either. For both it asks for no column at all: that finds
// a few more candidates (the trigrams shared out between title and body) and reads the index's
// lists once instead of twice.
QString InColumns(const QString& each, bool inTitles, bool inBodies) {
  if (inTitles && inBodies) return each;
  QStringList columns;
  if (inTitles) columns << QStringLiteral("nameitem : ") + each;
  if (inBodies) columns << QStringLiteral("item : ") + each;
  return columns.join(QStringLiteral(" OR "));
}

// Every trigram that three positions of a run can hold.
std::vector<std::u32string> TrigramsOf(const ChoiceRun& window) {
  std::vector<std::u32string> trigrams;
  for (const char32_t a : window[0]) {
    for (const char32_t b : window[1]) {
      for (const char32_t c : window[2]) trigrams.push_back({a, b, c});
    }
  }
  return trigrams;
}

// A set at the edge of three positions leaves a literal pair beside it; when a literal trigram
// holds that pair already, the window's trigrams are about as common as the pair and only make
// the index read long lists ("?or" beside "ord").
bool AddsLittle(const ChoiceRun& window, const std::vector<std::u32string>& literal) {
  std::u32string pair;
  if (window[0].size() > 1 && window[1].size() == 1 && window[2].size() == 1) {
    pair = window[1] + window[2];
  } else if (window[0].size() == 1 && window[1].size() == 1 && window[2].size() > 1) {
    pair = window[0] + window[1];
  } else {
    return false;
  }
  return std::any_of(literal.begin(), literal.end(), [&](const std::u32string& trigram) {
    return trigram.find(pair) != std::u32string::npos;
  });
}

// Every three positions of the runs of three or more, ANDed, each as the trigrams it can hold,
// ORed; the literal ones first. A text that matches holds one of each. Empty when there is no
// such run.
QString TrigramNarrowing(const std::vector<ChoiceRun>& pieces, Spellings& spellings) {
  std::vector<std::u32string> literal;
  std::vector<ChoiceRun> spelt;
  for (const ChoiceRun& piece : pieces) {
    for (std::size_t i = 0; i + 3 <= piece.size() && literal.size() < kMostTrigrams; ++i) {
      ChoiceRun window(piece.begin() + static_cast<std::ptrdiff_t>(i),
                       piece.begin() + static_cast<std::ptrdiff_t>(i + 3));
      const std::size_t count = window[0].size() * window[1].size() * window[2].size();
      if (count == 1) {
        std::u32string trigram = window[0] + window[1] + window[2];
        if (std::find(literal.begin(), literal.end(), trigram) == literal.end()) {
          literal.push_back(std::move(trigram));
        }
      } else if (count <= kMostSpelt &&
                 std::find(spelt.begin(), spelt.end(), window) == spelt.end()) {
        spelt.push_back(std::move(window));
      }
    }
  }
  QStringList all;
  for (const std::u32string& trigram : literal) all << TrigramQuery(trigram, spellings);
  std::size_t speltInAll = 0;
  for (const ChoiceRun& window : spelt) {
    const std::vector<std::u32string> trigrams = TrigramsOf(window);
    if (all.size() >= static_cast<qsizetype>(kMostTrigrams) ||
        speltInAll + trigrams.size() > kMostSpeltInAll || AddsLittle(window, literal)) {
      continue;
    }
    speltInAll += trigrams.size();
    QStringList alternatives;
    for (const std::u32string& trigram : trigrams) alternatives << TrigramQuery(trigram, spellings);
    all << u'(' + alternatives.join(QStringLiteral(" OR ")) + u')';
  }
  return all.isEmpty() ? QString() : u'(' + all.join(QStringLiteral(" AND ")) + u')';
}

// A pair of characters is in a text of three or more either in a trigram that starts with it or
// as the text's last two characters; the first are the index's terms with the pair in front.
struct PairNarrowing {
  QStringList terms;
  QJsonArray ends;
};

PairNarrowing NarrowingByPair(db::Connection& connection, const std::u32string& pair,
                              Spellings& spellings) {
  PairNarrowing narrowing;
  const db::CursorPtr terms = connection.Prepare(
      "SELECT term FROM temp.table_search_terms WHERE term >= ?1 AND term <= ?1 || "
      "char(1114111)");
  for (const std::string& first : spellings.IndexForms(pair[0])) {
    for (const std::string& second : spellings.IndexForms(pair[1])) {
      terms->Reset();
      terms->Bind(1, QString::fromStdString(first + second));
      while (terms->Step()) narrowing.terms << Quoted(terms->Value(0).toString().toStdU32String());
    }
  }
  for (const char32_t first : db::CodePointsFoldingTo(pair[0])) {
    for (const char32_t second : db::CodePointsFoldingTo(pair[1])) {
      narrowing.ends.append(Text({first, second}));
    }
  }
  return narrowing;
}

// The pair among the first few that the fewest trigrams hold, for the fewest candidates.
std::optional<PairNarrowing> BestPair(db::Connection& connection,
                                      const std::vector<std::u32string>& pieces,
                                      Spellings& spellings) {
  constexpr std::size_t kPairsWeighed = 4;
  std::optional<PairNarrowing> best;
  std::size_t weighed = 0;
  for (const std::u32string& piece : pieces) {
    for (std::size_t i = 0; i + 2 <= piece.size() && weighed < kPairsWeighed; ++i, ++weighed) {
      PairNarrowing candidate = NarrowingByPair(connection, piece.substr(i, 2), spellings);
      if (!best || candidate.terms.size() < best->terms.size()) best = std::move(candidate);
    }
  }
  return best;
}

// A narrowing that keeps most articles saves little reading, while its candidates are all found
// before the search shows its first row (0.4 s for a word of every article of a million): when
// the first kSampled candidates lie among the first 2 × kSampled articles, a scan does better.
bool KeepsMost(db::Connection& connection, const QString& match) {
  constexpr int kSampled = 2000;
  const db::CursorPtr last = connection.Prepare(
      "SELECT rowid FROM table_search WHERE table_search MATCH ?1 LIMIT 1 OFFSET " +
      std::to_string(kSampled - 1));
  last->Bind(1, match);
  if (!last->Step()) return false;
  // One small row per article, unlike the articles themselves.
  const db::CursorPtr before = connection.Prepare(
      "SELECT count(*) FROM (SELECT 1 FROM table_search_ends WHERE id <= ?1 LIMIT " +
      std::to_string(2 * kSampled + 1) + ")");
  before->BindInt(1, last->Int(0));
  return before->Step() && before->Int(0) <= 2 * kSampled;
}

}  // namespace

QString SearchIndex::Narrowing(db::Connection& connection, const QString& pattern, bool inTitles,
                               bool inBodies) {
  if (!inTitles && !inBodies) return {};
  std::vector<std::u32string> pieces;
  std::vector<ChoiceRun> choices;
  try {
    const db::JetPattern parsed(pattern.toStdString());
    pieces = IndexablePieces(parsed.LiteralRuns());
    choices = IndexableChoices(parsed.LiteralChoices(kMostMembers));
  } catch (const db::EngineError&) {
    return {};  // the scan reports the pattern as the engine does
  }
  QJsonObject narrowing;
  try {
    Spellings spellings(connection);
    if (const QString trigrams = TrigramNarrowing(choices, spellings); !trigrams.isEmpty()) {
      narrowing[QStringLiteral("match")] = InColumns(trigrams, inTitles, inBodies);
    } else {
      connection.Execute(kVocabulary);
      const std::optional<PairNarrowing> pair = BestPair(connection, pieces, spellings);
      if (!pair) return {};
      // A phrase shorter than a trigram matches nothing, so the query is valid without terms.
      const QString terms =
          pair->terms.isEmpty() ? QStringLiteral("\"\"") : pair->terms.join(QStringLiteral(" OR "));
      narrowing[QStringLiteral("match")] = InColumns(u'(' + terms + u')', inTitles, inBodies);
      if (inTitles) narrowing[QStringLiteral("titleEnds")] = pair->ends;
      if (inBodies) narrowing[QStringLiteral("bodyEnds")] = pair->ends;
    }
    if (KeepsMost(connection, narrowing[QStringLiteral("match")].toString())) return {};
  } catch (const db::EngineError&) {
    return {};  // without FTS5 the scan still answers
  }
  return QString::fromUtf8(QJsonDocument(narrowing).toJson(QJsonDocument::Compact));
}

}  // namespace velmora::table

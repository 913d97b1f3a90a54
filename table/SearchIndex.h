#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/engine/Connection.h"

namespace velmora::table {

// The trigram index that narrows a search: an FTS5 table over the titles and bodies of `table`,
// kept in step by triggers inside every transaction that adds, changes or removes an article, so a
// copy of Velmora that knows nothing of it keeps it right too. It only narrows: the search still
// confirms every candidate with the Jet LIKE, so it finds exactly what a scan finds.
//
// A catalogue made before the index gets it in two steps: Create (the tables and triggers, in one
// transaction) and Build (the articles already there, a few at a time, while the program goes on
// reading and writing). Until Build has finished, the search scans.
class SearchIndex {
 public:
  struct Progress {
    std::int64_t done;  // articles
    std::int64_t total;
  };

  // Works on a connection of its own to `file`, opened on first use, so that it can run on a
  // worker thread; `articlesPerStep` articles go into each of Build's transactions. Exists,
  // Create and Build throw EngineError when the catalogue cannot be opened.
  explicit SearchIndex(std::filesystem::path file, int articlesPerStep = 500);

  // True when the index's tables and triggers are there, filled or not.
  bool Exists();
  // Makes them in one transaction, with nothing in the index yet (leftovers of an index that is
  // not whole are dropped first). Throws EngineError, for instance on a read-only catalogue.
  void Create();
  // Creates the index when it does not exist, then indexes the articles that were there before
  // it, each step in a short transaction of its own; `progress` hears after every step. Returns
  // false when it stopped after a step because `stop` was requested (a later Build goes on from
  // there), true once the index is complete. Throws EngineError.
  bool Build(const std::function<void(Progress)>& progress, std::stop_token stop = {});

  // True when a search through `connection` can rely on the index: it exists and is complete, and
  // the indexes of the texts' last two characters are there.
  // False, too, when the catalogue cannot be read.
  static bool Ready(db::Connection& connection);

  // What narrows a search for the LIKE pattern `pattern` in the chosen columns, as JSON: "match",
  // the FTS5 query, with every run of three or more literal characters as the trigrams any of
  // its spellings can leave in the index; without such a run, the trigrams that start with a
  // pair of literal characters, and in "titleEnds" and "bodyEnds" every spelling of the pair a
  // title or body may end with. Empty when the pattern has no two literal characters in a row,
  // is not a valid pattern, or is so common that nearly every article is a candidate (a scan
  // finds those as fast and shows the first at once). A set of a few characters beside literal
  // ones counts as each of them.
  static QString Narrowing(db::Connection& connection, const QString& pattern, bool inTitles,
                           bool inBodies);

 private:
  db::Connection connection_;
  int articlesPerStep_;
};

// Many articles added in one write transaction: the index's insert triggers are dropped while
// they go in, and Finish indexes them in one pass and puts the triggers back, leaving the index as
// the triggers would have left it. For work that only adds articles (their packages may follow);
// lives inside the caller's transaction, whose rollback undoes it all. Does nothing where the
// catalogue has no index of its own or an index made by an older Velmora.
class BulkInsertScope {
 public:
  explicit BulkInsertScope(db::Connection& connection);
  BulkInsertScope(const BulkInsertScope&) = delete;
  BulkInsertScope& operator=(const BulkInsertScope&) = delete;

  // Before the caller commits. Throws EngineError.
  void Finish();

 private:
  db::Connection& connection_;
  std::vector<std::string> triggers_;  // as the catalogue holds them, to be made again
};

// The statements that make the index over an existing `table`; part of every new catalogue.
std::string SearchIndexSchema();

// Whether the index's tables and triggers are all in the catalogue, filled or not.
bool SearchIndexExists(db::Connection& connection);
// Makes them with nothing in the index yet, dropping the leftovers of an index that is not whole
// first; inside the caller's write transaction.
void CreateSearchIndex(db::Connection& connection);

}  // namespace velmora::table

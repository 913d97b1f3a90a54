#pragma once

#include <QVariant>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/engine/Cursor.h"
#include "platform/engine/Snapshot.h"

namespace velmora::db {

class Connection;

// The short values of a keyed snapshot's rows, read by rowid as they are shown, a block of rows
// at a time; only the blocks read last are kept, so a grid scrolled through a million rows holds
// a few thousand.
class RowCache {
 public:
  // The row at `position` as stored now: long fields NULL, every field NULL when it is gone.
  const std::vector<QVariant>& Values(Connection& connection, const Snapshot& snapshot,
                                      int position);
  // The row with `rowid`, read now and not kept.
  std::vector<QVariant> Read(Connection& connection, const Snapshot& snapshot, std::int64_t rowid);
  // Forgets every row (the positions moved or the values changed) and the prepared statement.
  void Clear();

 private:
  static constexpr int kBlockRows = 64;
  static constexpr std::size_t kBlocksKept = 64;

  std::map<int, std::vector<std::vector<QVariant>>> blocks_;
  std::deque<int> order_;  // the oldest block first
  CursorPtr read_;
};

}  // namespace velmora::db

/*
 * Reads the short values of a snapshot's rows from their table and keeps the latest blocks of them
 * in memory. Values finds the block a position falls in and, when it is missing, fills it by
 * calling Read for the rows of that block through a single prepared statement. That statement is
 * built from the first snapshot seen, so Clear has to be called before the cache serves a snapshot
 * with other fields or another table.
 */
#include "platform/engine/RowCache.h"

#include <QStringList>
#include <algorithm>

#include "platform/engine/Connection.h"
#include "platform/engine/Tokens.h"
#include "platform/engine/Values.h"

namespace velmora::db {

std::vector<QVariant> RowCache::Read(Connection& connection, const Snapshot& snapshot,
                                     std::int64_t rowid) {
  if (!read_) {
    QStringList columns;
    for (const Field& field : snapshot.fields) {
      // A long field is selected as NULL instead of being left out, so result column i stays field
      // i of the snapshot.
      columns << (field.isLong ? QStringLiteral("NULL") : QuoteIdentifier(field.column));
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3=?")
                            .arg(columns.join(u','), QuoteIdentifier(snapshot.source),
                                 connection.RowidColumn(snapshot.source));
    read_ = connection.Prepare(sql.toStdString());
  }
  Cursor& statement = *read_;
  statement.Reset();
  statement.BindInt(1, rowid);
  std::vector<QVariant> values(snapshot.fields.size());
  if (statement.Step()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = statement.Value(static_cast<int>(i));
    }
  }
  statement.Reset();
  return values;
}

const std::vector<QVariant>& RowCache::Values(Connection& connection, const Snapshot& snapshot,
                                              int position) {
  // Position 130 falls in block 2 at offset 2, since block 2 starts at row 128.
  const int block = position / kBlockRows;
  const auto offset = static_cast<std::size_t>(position - block * kBlockRows);
  auto found = blocks_.find(block);
  // A block read while the list was still being read may lack rows read since.
  if (found != blocks_.end() && offset >= found->second.size()) {
    blocks_.erase(found);
    order_.erase(std::find(order_.begin(), order_.end(), block));
    found = blocks_.end();
  }
  if (found == blocks_.end()) {
    std::vector<std::vector<QVariant>> rows;
    const int first = block * kBlockRows;
    const int last = std::min(snapshot.Count(), first + kBlockRows);
    rows.reserve(static_cast<std::size_t>(last - first));
    for (int row = first; row < last; ++row) {
      rows.push_back(Read(connection, snapshot, snapshot.rowids[static_cast<std::size_t>(row)]));
    }
    // Blocks leave in the order they were read, not by last use; a returned reference goes with
    // its block.
    if (order_.size() == kBlocksKept) {
      blocks_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(block);
    found = blocks_.emplace(block, std::move(rows)).first;
  }
  return found->second[offset];
}

void RowCache::Clear() {
  blocks_.clear();
  order_.clear();
  read_.reset();
}

}  // namespace velmora::db

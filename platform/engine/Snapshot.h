#pragma once

#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/Fields.h"

namespace velmora::db {

struct Row {
  std::vector<QVariant> values;
  std::int64_t rowid = 0;
  bool stored = true;  // false for a new row not yet posted
};

// The rows a query held when it opened (a static cursor) and its current row. Rows traced to one
// table are kept as their rowids alone, so that a list of a million rows costs a few MiB; their
// values are read when a row is shown or becomes current. Rows that cannot be traced to one table
// keep their values.
struct Snapshot {
  std::vector<Field> fields;
  // The one table the rows come from; empty when they cannot be traced to one (read-only).
  QString source;
  // By position, with `source`: the rows' rowids (0 for a new row not yet posted).
  std::vector<std::int64_t> rowids;
  // By position, without `source`: every row's values.
  std::vector<std::vector<QVariant>> kept;
  // True while `rowids` ascend, so that a row can be put back in its place.
  bool ascending = true;
  int current = -1;
  // The current row's values, as read when it became current.
  Row row;

  bool Keyed() const { return !source.isEmpty(); }
  int Count() const { return static_cast<int>(Keyed() ? rowids.size() : kept.size()); }
  const Row* CurrentRow() const { return current >= 0 ? &row : nullptr; }
  Row* CurrentRow() { return current >= 0 ? &row : nullptr; }
  const Field& FieldAt(int field) const { return fields[static_cast<std::size_t>(field)]; }
  // Whether the field of the current row is a long value still in the table.
  bool Deferred(int field) const {
    const Row* shown = CurrentRow();
    return Keyed() && FieldAt(field).isLong && shown != nullptr && shown->stored;
  }
};

// Writes a field's new value itself, in the post's transaction, once the row has its id: for
// values too large to pass through memory.
using FieldWriter = std::function<void(std::int64_t rowid)>;

// What the current row will receive at the next post.
struct EditBuffer {
  std::map<int, QVariant> values;
  std::map<int, std::string> blobs;
  std::map<int, FieldWriter> writers;
  void Clear() {
    values.clear();
    blobs.clear();
    writers.clear();
  }
};

}  // namespace velmora::db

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

// The rows a query held when it opened (a static cursor) and its current row.
struct Snapshot {
  std::vector<Field> fields;
  std::vector<Row> rows;
  // The one table the rows come from; empty when they cannot be traced to one (read-only).
  QString source;
  int current = -1;

  const Row* CurrentRow() const {
    return current >= 0 ? &rows[static_cast<std::size_t>(current)] : nullptr;
  }
  Row* CurrentRow() { return current >= 0 ? &rows[static_cast<std::size_t>(current)] : nullptr; }
  const Field& FieldAt(int field) const { return fields[static_cast<std::size_t>(field)]; }
  // Whether the field of the current row is a long value still in the table.
  bool Deferred(int field) const {
    const Row* row = CurrentRow();
    return !source.isEmpty() && FieldAt(field).isLong && row != nullptr && row->stored;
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

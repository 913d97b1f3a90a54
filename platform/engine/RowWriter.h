#pragma once

#include "platform/engine/Snapshot.h"

namespace velmora::db {

class Connection;

// The values a stored row held when it was read, by field: an update goes through only while the
// fields it changes still hold them (optimistic locking). A field without one is not checked.
using ReadValues = std::map<int, QVariant>;

// Writes the current row's changed columns in one transaction: an UPDATE of the stored row or an
// INSERT of a new one, each blob streamed in pieces, each field writer run, then the row read back
// as stored (its auto-number id and defaults). What a writer throws rolls it all back. Writes
// nothing when nothing changed. Throws RowConflict, writing nothing, when the stored row was
// deleted or a changed field no longer holds its read value. `statement` names the query in errors.
void WriteRow(Connection& connection, Snapshot& snapshot, const EditBuffer& edits,
              const ReadValues& read, const std::string& statement);

// The short columns of the row as stored now, by field; empty when the row is gone.
std::vector<std::pair<int, QVariant>> ReadStoredRow(Connection& connection,
                                                    const Snapshot& snapshot, std::int64_t rowid);

}  // namespace velmora::db

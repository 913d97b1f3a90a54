#pragma once

#include "platform/engine/Snapshot.h"

namespace velmora::db {

class Connection;

// Writes the current row's changed columns in one transaction: an UPDATE of the stored row or an
// INSERT of a new one, each blob streamed in pieces, then the row read back as stored (its
// auto-number id and defaults). Writes nothing when nothing changed. `statement` names the
// query in errors.
void WriteRow(Connection& connection, Snapshot& snapshot, const EditBuffer& edits,
              const std::string& statement);

}  // namespace velmora::db

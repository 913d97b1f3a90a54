#pragma once

#include <filesystem>
#include <optional>

#include "platform/work/Progress.h"

namespace velmora::db {
class Connection;
}

namespace velmora::table {

// The version of the catalogue's schema that this Velmora makes and knows. A catalogue records
// the version it was made or last upgraded to: a file in SQLite's user_version, a server in the
// one row of the table velmora_schema. A catalogue made before versions were recorded reads as 0;
// it holds at least the table of articles.
//
// Version 1 holds the table of articles with the index of its lists; the tables of package parts
// and marks with the trigger that takes an article's parts with it; in a file, the search index's
// tables and triggers (filled, or still being filled by the start-up care); on a server, the
// trigram indexes of titles and texts and velmora_schema, readable by every role.
inline constexpr int kSchemaVersion = 1;

// The version the catalogue records. Throws EngineError when it is newer than this Velmora
// knows, naming the catalogue, the version found and kSchemaVersion.
int CheckSchemaVersion(db::Connection& connection);

// Whether the connection may upgrade the catalogue: a file that can be written, or a server's
// role that owns the table of articles.
bool MayUpgradeSchema(db::Connection& connection);

// Brings a catalogue of an older version up to kSchemaVersion in one transaction. A catalogue
// file is first copied into the backups beside it and the copy checked; its name is returned.
// The progress counts the bytes copied, and a cancel throws WorkCancelled. Throws EngineError or
// CatalogueError when the catalogue cannot be copied or upgraded; whichever way it fails, the
// catalogue is left as it was and the copy removed. Use a connection of its own: it may run on a
// worker thread.
std::optional<std::filesystem::path> UpgradeSchema(db::Connection& connection,
                                                   work::Progress* progress = nullptr);

// For a program about to write to a catalogue without asking anybody: refuses a newer one and
// upgrades an older file (a server's catalogue is left to its administrator); a database without
// the table of articles is left alone. Throws as CheckSchemaVersion and UpgradeSchema do.
void UpgradeBeforeWriting(db::Connection& connection);

}  // namespace velmora::table

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "package/ByteSource.h"

namespace velmora::db {
class Connection;
}

namespace velmora::table {

// Where entries begin in the parts of a package, so that one entry of thousands is found by
// reading one part or two: SQLite reaches a place inside a value by walking the value's pages
// from its start, so a walk of the headers alone would read every page of the package. The rows
// lie in package_starts under the key of the parts: one a part, for the first entry that begins
// in it. A part without a row (inside a large entry, appended later, or written by a Velmora
// that kept none) is walked across from the last entry known before it.

// The first entry that begins in part `part`: its number, where it begins inside the part, and
// its package::EntryCheck.
struct PartStart {
  std::int64_t part = 0;
  std::size_t entry = 0;
  std::uint64_t place = 0;
  std::uint64_t check = 0;
};

// Makes the table in a catalogue file that has none; a server's catalogue gets it with its
// tables of parts. Inside a write transaction.
void EnsureStartsTable(db::Connection& connection);

// Where the entries of a source lie once stored: added entries follow the parts and entries of
// the package they are appended to, their source's own header (`header` bytes) left out.
struct StartsFrom {
  std::int64_t part = 0;
  std::size_t entry = 0;
  std::uint64_t header = 0;
};

// The rows for `source` stored under `key` in parts of partSize bytes, inside the caller's write
// transaction; nothing where the catalogue has no table for them. The headers are walked in the
// source: cheap for a file.
void WriteEntryStarts(db::Connection& connection, std::int64_t key, package::ByteSource& source,
                      std::uint64_t partSize, const StartsFrom& from = {});

// Drops the rows under `key`, whose parts are being replaced.
void DropEntryStarts(db::Connection& connection, std::int64_t key);

// Drops the rows of keys that no longer have parts.
void DropOrphanedStarts(db::Connection& connection);

// The row of the entry nearest at or before entry `index` under `key`; nothing when there is none.
std::optional<PartStart> StartBefore(db::Connection& connection, std::int64_t key,
                                     std::size_t index);

}  // namespace velmora::table

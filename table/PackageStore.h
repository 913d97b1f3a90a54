#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "package/ByteSource.h"
#include "package/Sources.h"
#include "platform/engine/Cursor.h"
#include "platform/work/Progress.h"

namespace velmora::db {
class Connection;
}

namespace velmora::table {

// An article's package lies in its `file` value while it fits one part, so that small ones stay
// what they always were; a larger one lies in ordered parts (of any length) in the table
// package_parts, with `file` NULL, and grows by appended parts. A value larger than a part,
// stored by an older Velmora, stays readable as it is. The parts follow their article when it is
// deleted for good.

// The size of the parts of a package too large for one value.
std::int64_t PackagePartSize(db::Connection& connection);

// The largest package that article id (0 for a new one) can keep in its value.
std::uint64_t PackageRoom(db::Connection& connection, std::int64_t id);

// The value package_parts.article has for the parts of article id: the article, or its mark.
std::int64_t PartsKey(db::Connection& connection, std::int64_t id);

// The name beside the catalogue of the file whose locks tell which marked parts are still being
// written.
inline constexpr char kMarkLocksSuffix[] = "-parts";

// Makes the parts under `mark` the package of article id, inside the caller's write transaction;
// the parts it had before are left to SweepPendingParts.
void TakeParts(db::Connection& connection, std::int64_t id, std::int64_t mark);

// Creates the tables of parts in a catalogue that has none yet; inside a write transaction.
void EnsurePartsTables(db::Connection& connection);

// One part of a stored package: its number, its row and where it ends in the package.
struct StoredPart {
  std::int64_t number = 0;
  std::int64_t rowid = 0;
  std::uint64_t end = 0;
};

// The parts of article id's package in order; none when it lies in its value.
std::vector<StoredPart> StoredParts(db::Connection& connection, std::int64_t id);

// The parts under `key` (an article or a mark) in order; null for none.
std::unique_ptr<package::ByteSource> OpenParts(db::Connection& connection, std::int64_t key);

// Makes `source` the package of article id, replacing what it had; to be called inside a write
// transaction, which it never commits. The progress counts the bytes stored; a cancel throws
// WorkCancelled (the caller's rollback then leaves the old package).
void StorePackage(db::Connection& connection, std::int64_t id, package::ByteSource& source,
                  work::Progress* progress = nullptr);

// The stored package of article id, read in pieces as it is asked for; empty for none. It reads
// through the connection, so the connection must outlive it.
std::unique_ptr<package::ByteSource> OpenStoredPackage(db::Connection& connection, std::int64_t id);

// Reads exactly `size` bytes of a package waiting to be stored at `offset`; throws EngineError
// naming the cause when the source ends early or cannot be read.
void ReadExactly(package::ByteSource& source, std::uint64_t offset, char* into, std::size_t size);

// Inserts parts of one package under `key` (an article or a pending mark), each read from the
// source into a buffer kept for the next.
class PartInserter {
 public:
  PartInserter(db::Connection& connection, std::int64_t key, package::ByteSource& source,
               std::uint64_t partSize);
  // Part `index`: `count` bytes of the source at `offset`, at most partSize.
  void Insert(std::int64_t index, std::uint64_t offset, std::size_t count);

 private:
  db::Connection& connection_;
  std::int64_t key_;
  package::ByteSource& source_;
  db::CursorPtr insert_;
  std::string piece_;
};

// The catalogue file and the journals SQLite keeps beside it, which no package may hold: they
// change while they would be read. Nothing when the catalogue's folder cannot be looked at.
package::LeftOutFiles CatalogueFiles(const std::filesystem::path& catalogue);

}  // namespace velmora::table

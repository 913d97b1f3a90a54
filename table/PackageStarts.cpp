/*
 * Keeps an index of the first entry that begins in each part of a package, so that a reader can
 * start near an entry instead of walking from the first. WriteEntryStarts fills it from a walk of
 * the source and StartBefore looks it up. Without the table, writes and drops do nothing and
 * lookups find nothing.
 */
#include "table/PackageStarts.h"

#include "package/Entries.h"
#include "platform/engine/Connection.h"

namespace velmora::table {
namespace {

constexpr char kStartsTable[] = "package_starts";

bool HasStartsTable(db::Connection& connection) {
  return connection.HasTable(QString::fromLatin1(kStartsTable));
}

}  // namespace

void EnsureStartsTable(db::Connection& connection) {
  if (!connection.Can().localFile || HasStartsTable(connection)) return;
  connection.Execute(
      "CREATE TABLE IF NOT EXISTS package_starts(article INTEGER NOT NULL, part INTEGER NOT NULL,"
      " entry INTEGER NOT NULL, place INTEGER NOT NULL, head INTEGER NOT NULL,"
      " PRIMARY KEY(article, part))");
}

void WriteEntryStarts(db::Connection& connection, std::int64_t key, package::ByteSource& source,
                      std::uint64_t partSize, const StartsFrom& from) {
  if (partSize == 0 || !HasStartsTable(connection)) return;
  const db::CursorPtr insert = connection.Prepare(
      "INSERT INTO package_starts(article, part, entry, place, head) VALUES(?,?,?,?,?)");
  std::int64_t lastPart = -1;
  package::ForEachEntryStart(
      source,
      [&](const package::KnownEntry& entry) {
        // With a header of 20, parts of 100 and from.part 5, an entry at offset 270 lies 250 bytes
        // into the stored data: part 7, place 50.
        const std::uint64_t offset = entry.offset - from.header;
        const auto part = from.part + static_cast<std::int64_t>(offset / partSize);
        // Only the first entry in a part gets a row; a second would break the primary key.
        if (part == lastPart) return;
        lastPart = part;
        insert->Reset();
        insert->BindInt(1, key);
        insert->BindInt(2, part);
        insert->BindInt(3, static_cast<std::int64_t>(entry.index));
        insert->BindInt(4, static_cast<std::int64_t>(offset % partSize));
        insert->BindInt(5, static_cast<std::int64_t>(entry.check));
        insert->Run();
      },
      from.entry);
}

// Must run before new starts are written for the same parts, because WriteEntryStarts inserts
// plainly and would collide with old rows.
void DropEntryStarts(db::Connection& connection, std::int64_t key) {
  if (!HasStartsTable(connection)) return;
  const db::CursorPtr drop = connection.Prepare("DELETE FROM package_starts WHERE article=?");
  drop->BindInt(1, key);
  drop->Run();
}

void DropOrphanedStarts(db::Connection& connection) {
  if (!HasStartsTable(connection)) return;
  connection.Execute(
      "DELETE FROM package_starts WHERE article NOT IN (SELECT article FROM package_parts)");
}

std::optional<PartStart> StartBefore(db::Connection& connection, std::int64_t key,
                                     std::size_t index) {
  if (!HasStartsTable(connection)) return std::nullopt;
  // Entry numbers rise with part numbers, so the highest matching part is the nearest: with
  // entries 0, 40 and 90 starting parts 0, 1 and 3, index 50 gives part 1.
  const db::CursorPtr start = connection.Prepare(
      "SELECT part, entry, place, head FROM package_starts WHERE article=? AND entry<=? "
      "ORDER BY part DESC LIMIT 1");
  start->BindInt(1, key);
  start->BindInt(2, static_cast<std::int64_t>(index));
  if (!start->Step()) return std::nullopt;
  return PartStart{start->Int(0), static_cast<std::size_t>(start->Int(1)),
                   static_cast<std::uint64_t>(start->Int(2)),
                   static_cast<std::uint64_t>(start->Int(3))};
}

}  // namespace velmora::table

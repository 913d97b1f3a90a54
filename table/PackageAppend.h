#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "package/ByteSource.h"
#include "platform/work/Progress.h"

namespace velmora::db {
class Connection;
}

namespace velmora::table {

// A package in parts grows by its new entries alone: they wait as parts of their own (on a
// server, in the pending file), and the post puts them after the package's last part and writes
// the new FileCount into the part that holds it, in the transaction that stores the names.

// A package in parts as an add found it; the post grows it only while it is still this one.
struct PackageBase {
  std::int64_t key = 0;  // the parts' key: the article or its mark
  std::int64_t parts = 0;
  std::int64_t lastPart = 0;
  std::uint64_t size = 0;
  std::int32_t count = 0;  // FileCount

  bool operator==(const PackageBase&) const = default;
};

// The package of article id when it lies in parts, which can grow in place; nothing otherwise.
std::optional<PackageBase> ReadPackageBase(db::Connection& connection, std::int64_t id);

// The base package read through `base` (its parts, read from the start), FileCount `count`, and
// the added entries after it.
std::unique_ptr<package::ByteSource> AppendedPackage(std::unique_ptr<package::ByteSource> base,
                                                     std::uint64_t baseSize, std::int32_t count,
                                                     std::unique_ptr<package::ByteSource> added);

// The entries of `package` (the base with entries added) after the base, read as a package of
// their own, so that they are walked without reading the base's parts; null when its FileCount
// is below the base's. Reads through `package`, which must outlive it.
std::unique_ptr<package::ByteSource> AddedEntriesOf(package::ByteSource& package,
                                                    const PackageBase& base);

// Inside the post's write transaction: makes the parts under `mark` follow the base, which
// article id holds, and gives the package `count` entries. Throws EngineError, changing nothing,
// when the article's package is no longer the base.
void AppendPartsOf(db::Connection& connection, std::int64_t id, const PackageBase& base,
                   std::int32_t count, std::int64_t mark);

// The same for added entries read from `added` (a server's pending file): stored as new parts.
void AppendFrom(db::Connection& connection, std::int64_t id, const PackageBase& base,
                std::int32_t count, package::ByteSource& added, work::Progress* progress);

}  // namespace velmora::table

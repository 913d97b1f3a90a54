#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "package/ByteSource.h"
#include "package/Sources.h"
#include "platform/work/Progress.h"

namespace velmora::db {
class Connection;
}

namespace velmora::catalogue {

// An article's package lies in its `file` value while it fits the catalogue's limit for one
// value, so that such catalogues stay what they always were. A larger one lies in ordered parts
// in the table package_parts, with `file` NULL; the parts follow their article when it is deleted
// for good.

// The size of the parts of a package too large for one value.
std::int64_t PackagePartSize(db::Connection& connection);

// Makes `source` the package of article id, replacing what it had; to be called inside a write
// transaction, which it never commits. The progress counts the bytes stored; a cancel throws
// WorkCancelled (the caller's rollback then leaves the old package).
void StorePackage(db::Connection& connection, std::int64_t id, package::ByteSource& source,
                  work::Progress* progress = nullptr);

// The stored package of article id, read in pieces as it is asked for; empty for none. It reads
// through the connection, so the connection must outlive it.
std::unique_ptr<package::ByteSource> OpenStoredPackage(db::Connection& connection, std::int64_t id);

// The catalogue file and the journals SQLite keeps beside it, which no package may hold: they
// change while they would be read. Nothing when the catalogue's folder cannot be looked at.
package::LeftOutFiles CatalogueFiles(const std::filesystem::path& catalogue);

}  // namespace velmora::catalogue

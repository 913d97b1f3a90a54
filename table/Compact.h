#pragma once

#include <cstdint>
#include <filesystem>

#include "table/Backups.h"

namespace velmora::table {

// The bytes the catalogue and its write-ahead log took before and after.
struct CompactResult {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  // A reader of another program kept the log from being cut back; it shrinks at a later write.
  bool logKept = false;
};

// Gives the catalogue's free pages back to the file system (VACUUM), then cuts its write-ahead
// log back to nothing. Waits up to busyTimeoutMs for another program's write to end; throws
// CatalogueError when it does not end, or when the folder lacks room for the rewritten file.
CompactResult CompactCatalogue(const std::filesystem::path& catalogue,
                               int busyTimeoutMs = kBusyTimeoutMs);

}  // namespace velmora::table

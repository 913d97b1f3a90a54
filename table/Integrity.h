#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "table/Backups.h"

namespace velmora::table {

enum class Verdict { Good, Damaged, Cancelled };

struct IntegrityReport {
  Verdict verdict = Verdict::Good;
  // What PRAGMA quick_check found, or why SQLite cannot read the file at all; empty when good.
  std::vector<std::string> findings;
};

// PRAGMA quick_check of a catalogue (its write-ahead log included) or a backup, on a connection
// of its own; stops when cancel is set. A file SQLite finds damaged, or not a database at all, is
// Damaged; a missing file, a busy one or a read error throws CatalogueError.
IntegrityReport CheckIntegrity(const std::filesystem::path& file,
                               const std::atomic<bool>* cancel = nullptr);
// The same on the connection `open` gives.
IntegrityReport CheckIntegrity(const std::function<Database()>& open,
                               const std::atomic<bool>* cancel = nullptr);

// The newest backup of the catalogue in the folder the settings name that passes CheckIntegrity;
// nothing when none does, or when cancelled.
std::optional<BackupFile> NewestGoodBackup(const std::filesystem::path& catalogue,
                                           const std::atomic<bool>* cancel = nullptr,
                                           const BackupSettings& settings = {});

// Puts a checked copy of the backup in the catalogue's place. The damaged catalogue is never
// deleted: it is renamed beside it, with its logs, to <name>-damaged-<date>-<time>.mdb, which is
// returned (nothing when there was no catalogue file). Every connection of this process to the
// catalogue must be closed first; one of another process is refused. Throws CatalogueError, the
// catalogue left as it was.
std::optional<std::filesystem::path> RestoreFromBackup(const std::filesystem::path& catalogue,
                                                       const std::filesystem::path& backup);

}  // namespace velmora::table

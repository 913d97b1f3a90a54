#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/FileCare.h"
#include "table/BackupSettings.h"

namespace velmora::table {

// The file care that backups, checks and compaction of a catalogue file build on.
using db::CatalogueError;
using db::CopyDatabase;
using db::CreatePrivateFolder;
using db::Database;
using db::IsDamage;
using db::kBusyTimeoutMs;
using db::KeepFree;
using db::LackOfRoom;
using db::PageProgress;
using db::Quoted;
using db::RemoveDatabaseFile;
using db::RenameFile;
using db::SafeMargin;
using db::SyncFolder;

// One backup of a catalogue: <name>-daily.mdb, -weekly or -monthly for items.mdb in its backup
// folder. Its modification time is the moment its copy began.

// <folder>/<name>-<tag>-<date>-<time>.mdb for the catalogue <name>.mdb, local time, numbered when
// the name is taken.
std::filesystem::path StampedName(const std::filesystem::path& folder,
                                  const std::filesystem::path& catalogue, const std::string& tag);

struct BackupFile {
  std::filesystem::path file;
  BackupSlot slot = BackupSlot::Daily;
  std::filesystem::file_time_type taken;
};

// The backups of the catalogue there are in the folder the settings name, newest first, in every
// slot (one the settings no longer keep too).
std::vector<BackupFile> ListBackups(const std::filesystem::path& catalogue,
                                    const BackupSettings& settings = {});

// "«…/backups/items-weekly.mdb» (копия от 24.01.2025 10:15)", local time.
std::string Describe(const BackupFile& backup);

enum class BackupOutcome {
  Made,       // a new backup in the first slot kept; the older ones rotated
  Unchanged,  // the catalogue has not changed since the newest backup
  NotDue,     // the first slot kept is weekly or monthly, and its copy is younger than that
  Off,        // the settings turn backups off
  NoRoom,     // a copy would leave less than the safe margin free: nothing written
  Rejected,   // the copy failed its check (the catalogue itself is damaged): discarded
  Cancelled,  // stopped by Cancel(): nothing changed
};

struct BackupResult {
  BackupOutcome outcome = BackupOutcome::Unchanged;
  // The new backup, or the newest one when unchanged or not due.
  std::filesystem::path file;
  // A Russian sentence for the user: what was done, or why not.
  std::string message;
  // The copies in slots the settings no longer keep, removed once the new one was in place.
  std::vector<std::filesystem::path> dropped;
  // Bytes the backup wrote to disk: the whole copy, or what a refresh in place of the copy it
  // replaces wrote (only the pages that changed, twice: into a log beside it, then into it).
  std::uint64_t written = 0;
};

// Consistent, checked copies of one catalogue, made on a worker thread with a connection of its
// own, so the window goes on meanwhile. Writers may go on as well: the copy then starts over.
class CatalogueBackup {
 public:
  explicit CatalogueBackup(const std::filesystem::path& catalogue,
                           const BackupSettings& settings = {});

  // From any thread: the run stops at its next step and leaves every older file as it was.
  void Cancel() noexcept { cancelled_.store(true); }

  // The start-up backup, as the settings ask. When the catalogue (or its write-ahead log) changed
  // after the newest backup began, copies it into the backup folder, leaving the safe margin
  // free, checks the copy with PRAGMA quick_check and only then rotates through the slots kept,
  // newest first: the copy takes the first one; the copy it displaces takes the next one when at
  // least that slot's age (a week for the weekly one, thirty days for the monthly one) newer than
  // the copy there, and is removed otherwise; and so on up. When the first slot kept is the weekly
  // or monthly one, a copy is made only once its copy is that old. When the copy it displaces
  // would be removed, that copy is brought up to date in place instead, writing only the pages
  // that changed, and checked as it will be before it is touched. `now` is the moment the copy
  // begins. Throws CatalogueError when the catalogue cannot be read or the folder not written.
  BackupResult MakeStartBackup(
      const PageProgress& progress = {},
      std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

  // A checked copy into target, a file that must not exist yet. False when cancelled; throws
  // CatalogueError when there is no room, the copy fails or fails its check.
  bool CopyTo(const std::filesystem::path& target, const PageProgress& progress = {});

  // A checked copy into the backup folder, named StampedName(tag) there, which is returned;
  // nothing when cancelled. Throws CatalogueError as CopyTo does.
  std::optional<std::filesystem::path> CopyIntoBackups(const std::string& tag,
                                                       const PageProgress& progress = {});

 private:
  // Copies the catalogue into `fresh` when it changed, a copy is due and there is room, or
  // refreshes the copy it would replace (then the result says so); else says why not.
  std::optional<BackupResult> CopyWhenChanged(const std::filesystem::path& fresh,
                                              const PageProgress& progress,
                                              std::filesystem::file_time_type now);
  // When the copy in the first slot kept would go anyway, brings it up to date in place, writing
  // only the pages that differ, and checks the result before the copy is touched; nothing when a
  // new copy is to be made instead.
  std::optional<BackupResult> Refresh(const Database& source,
                                      const std::vector<BackupFile>& backups,
                                      const PageProgress& progress,
                                      std::filesystem::file_time_type now);
  // Checks the copy, dates it and rotates it in.
  BackupResult Keep(const std::filesystem::path& fresh, std::filesystem::file_time_type taken);

  std::filesystem::path catalogue_;
  BackupSettings settings_;
  std::filesystem::path folder_;
  std::atomic<bool> cancelled_ = false;
};

}  // namespace velmora::table

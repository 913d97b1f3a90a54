#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/FileCare.h"

namespace velmora::table {

// The file care that backups, checks and compaction of a catalogue file build on.
using db::CatalogueError;
using db::CopyDatabase;
using db::Database;
using db::IsDamage;
using db::kBusyTimeoutMs;
using db::LackOfRoom;
using db::PageProgress;
using db::Quoted;
using db::RemoveDatabaseFile;
using db::RenameFile;
using db::SyncFolder;

// The folder `backups` beside the catalogue.
std::filesystem::path BackupFolder(const std::filesystem::path& catalogue);

// <folder>/<name>-<tag>-<date>-<time>.mdb for the catalogue <name>.mdb, local time, numbered when
// the name is taken.
std::filesystem::path StampedName(const std::filesystem::path& folder,
                                  const std::filesystem::path& catalogue, const std::string& tag);

enum class BackupSlot { Daily, Weekly, Monthly };

// One backup of a catalogue: backups/<name>-daily.mdb, -weekly or -monthly for items.mdb. Its
// modification time is the moment its copy began.
struct BackupFile {
  std::filesystem::path file;
  BackupSlot slot = BackupSlot::Daily;
  std::filesystem::file_time_type taken;
};

// The backups of the catalogue there are, newest first.
std::vector<BackupFile> ListBackups(const std::filesystem::path& catalogue);

// "«…/backups/items-weekly.mdb» (копия от 24.01.2025 10:15)", local time.
std::string Describe(const BackupFile& backup);

enum class BackupOutcome {
  Made,       // a new daily backup; the older ones rotated
  Unchanged,  // the catalogue has not changed since the newest backup
  NoRoom,     // too little free space: nothing written
  Rejected,   // the copy failed its check (the catalogue itself is damaged): discarded
  Cancelled,  // stopped by Cancel(): nothing changed
};

struct BackupResult {
  BackupOutcome outcome = BackupOutcome::Unchanged;
  // The new daily backup, or the newest one when unchanged.
  std::filesystem::path file;
  // A Russian sentence for the user: what was done, or why not.
  std::string message;
};

// Consistent, checked copies of one catalogue, made on a worker thread with a connection of its
// own, so the window goes on meanwhile. Writers may go on as well: the copy then starts over.
class CatalogueBackup {
 public:
  explicit CatalogueBackup(const std::filesystem::path& catalogue);

  // From any thread: the run stops at its next step and leaves every older file as it was.
  void Cancel() noexcept { cancelled_.store(true); }

  // The start-up backup. When the catalogue (or its write-ahead log) changed after the newest
  // backup began, copies it into the folder, checks the copy with PRAGMA quick_check and only
  // then rotates: the copy becomes the daily backup; the daily one before it becomes the weekly
  // one when a week newer than that (the weekly one then becomes the monthly one when thirty days
  // newer than that) and is removed otherwise. `now` is the moment the copy begins. Throws
  // CatalogueError when the catalogue cannot be read or the folder not written.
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
  // Copies the catalogue into `fresh` when it changed and there is room; else says why not.
  std::optional<BackupResult> CopyWhenChanged(const std::filesystem::path& fresh,
                                              const PageProgress& progress);
  // Checks the copy, dates it and rotates it in.
  BackupResult Keep(const std::filesystem::path& fresh, std::filesystem::file_time_type taken);

  std::filesystem::path catalogue_;
  std::atomic<bool> cancelled_ = false;
};

}  // namespace velmora::table

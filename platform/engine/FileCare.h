#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace velmora::db {

// A catalogue, backup or copy that cannot be opened, read or written. The message is for the
// user and names the file; Code() is the database's primary result code, 0 when the database is not
// the cause.
class CatalogueError : public std::runtime_error {
 public:
  explicit CatalogueError(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// Whether the result code says the file is damaged or no database at all.
bool IsDamage(int code);
// Whether it says another program holds the file, or that the work was interrupted.
bool IsBusy(int code);
bool IsInterrupted(int code);

// How long a connection waits for another program's write to end.
inline constexpr int kBusyTimeoutMs = 5000;

// Pages copied so far and the pages in all; called on the copying thread after every step.
using PageProgress = std::function<void(int copied, int total)>;

// A catalogue file's own connection for its care (checks, backups, copies, compaction), which only
// a backend with the feature fileCare has; used by one thread at a time.
class Database {
 public:
  // An existing file, never created: read-write where the file allows it, else read-only.
  static Database OpenExisting(const std::filesystem::path& file,
                               int busyTimeoutMs = kBusyTimeoutMs);
  // A new file; one that exists is refused.
  static Database Create(const std::filesystem::path& file);

  const std::filesystem::path& File() const { return file_; }

  // Runs statements; `doing` says what failed ("прочитать", "сжать").
  void Exec(const std::string& sql, const std::string& doing) const;
  // The first column of the first row.
  std::int64_t Integer(const std::string& sql) const;
  // What the quick integrity check reports, a line each ("ok" alone for a sound file). It stops
  // at damage it cannot walk past: then `stopped` is set, and the lines found by then are given.
  std::vector<std::string> QuickCheck(bool& stopped) const;
  // The bytes of the pages in use: what a copy of the database takes.
  std::uint64_t SizeInBytes() const;
  // Long statements stop, failing as interrupted, once the flag is set; null lets them run.
  void InterruptWhen(const std::atomic<bool>* flag) const;

  // Throws CatalogueError: "Не удалось <doing> «file»: <reason>".
  [[noreturn]] void Fail(const std::string& doing) const;

  // Copies the database page by page into `target` (see CopyDatabase).
  bool CopyTo(Database& target, const PageProgress& progress,
              const std::atomic<bool>& cancel) const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  friend class CopyRefresh;
  Database(std::filesystem::path file, sqlite3* db);
  // Through the named VFS, the default one when null.
  static Database Open(const std::filesystem::path& file, int flags, int busyTimeoutMs,
                       const char* vfs = nullptr);

  std::filesystem::path file_;
  std::unique_ptr<sqlite3, Closer> db_;
};

// Copies the database, page by page with the online backup, into the new file target and
// gives the copy a rollback journal, so that it stands alone. Writers may go on meanwhile: the
// copy then starts over and ends as one consistent state. Returns false, target removed, when
// cancel is set between steps.
bool CopyDatabase(const Database& source, const std::filesystem::path& target,
                  const PageProgress& progress, const std::atomic<bool>& cancel);

// "«path»", as every message names a file.
std::string Quoted(const std::filesystem::path& path);

// What the backups Velmora makes of its own accord leave free at least: the larger of 1 GiB and
// 5 % of the file system, so that its copies never fill the disk the rest of the system needs.
inline constexpr std::uint64_t kSafeMarginFloor = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kSafeMarginPercent = 5;
constexpr std::uint64_t SafeMargin(std::uint64_t fileSystemBytes) {
  return std::max(kSafeMarginFloor, fileSystemBytes / 100 * kSafeMarginPercent);
}

// What must stay free beside the bytes the work writes.
enum class KeepFree { Nothing, SafeMargin };

// Why `work` cannot be done when the folder's file system has fewer than `needed` bytes free
// for the user (and the safe margin on top when asked); nothing when there is room.
std::optional<std::string> LackOfRoom(const std::filesystem::path& folder, std::uint64_t needed,
                                      const std::string& work,
                                      KeepFree keepFree = KeepFree::Nothing);

// Removes a file and the journal files the database keeps beside it; a missing one is no error.
void RemoveDatabaseFile(const std::filesystem::path& file);

// Renames, throwing CatalogueError; `to` is replaced.
void RenameFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the folder, readable by its owner alone (it holds copies of a personal catalogue), and
// the missing folders above it; one that exists is left as it is. Throws CatalogueError.
void CreatePrivateFolder(const std::filesystem::path& folder);
// A name beside `file` that nothing uses (file.<purpose>-<process>-<n>), for a catalogue built
// there and given the name of `file` once it is whole, so that no death leaves half of one under
// that name.
std::filesystem::path FreeNameBeside(const std::filesystem::path& file, const std::string& purpose);
// Gives the file built beside `to` its name, never over a file made there meanwhile, durably;
// throws CatalogueError.
void RenameIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the folder's renames durable.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace velmora::db

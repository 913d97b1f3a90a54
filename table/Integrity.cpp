#include "table/Integrity.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <memory>
#include <system_error>

#include "platform/engine/CopyRefresh.h"
#include "platform/text/Message.h"

namespace velmora::table {
namespace fs = std::filesystem;

namespace {

// The byte of the shared-memory file that every connection in write-ahead-log mode holds a read
// lock on while it is open (SQLite's unix VFS: 120 + 8).
constexpr off_t kShmOpenLockByte = 128;
// The files whose content belongs to the catalogue and has to move with it. The -shm file is not
// among them, since SQLite can rebuild it from the log.
constexpr const char* kLogs[] = {"-wal", "-journal"};

IntegrityReport QuickCheck(const db::Database& db) {
  bool stopped = false;
  std::vector<std::string> lines = db.QuickCheck(stopped);
  // The check stops at damage it cannot walk past; what it found by then stands.
  if (!stopped && lines == std::vector<std::string>{"ok"}) return {Verdict::Good, {}};
  return {Verdict::Damaged, std::move(lines)};
}

// Whether a process other than this one has the catalogue open in write-ahead-log mode.
bool OpenElsewhere(const fs::path& catalogue) {
  // Closing this descriptor drops every POSIX lock this process holds on the file, so its own
  // connections to the catalogue must be closed before the call.
  const int fd = ::open((catalogue.string() + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShmOpenLockByte;
  lock.l_len = 1;
  // F_GETLK takes no lock, it only asks whether one would be refused. A write lock is asked about
  // because it conflicts with the read lock that users hold. Locks of this process do not show,
  // and l_type comes back as F_UNLCK when nothing is in the way.
  const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// Moves the catalogue and its logs to `kept`, logs first: a log left behind would be played
// into the restored file.
void MoveAside(const fs::path& catalogue, const fs::path& kept) {
  std::error_code error;
  for (const char* log : kLogs) {
    const fs::path from = catalogue.string() + log;
    if (fs::exists(from, error)) RenameFile(from, kept.string() + log);
  }
  // This is only an index of the log; an old one must not stay beside the restored file.
  fs::remove(catalogue.string() + "-shm", error);
  RenameFile(catalogue, kept);
}

// Undoes MoveAside as far as it got. A file that was never moved just fails to rename, and the
// errors are ignored so that the caller can rethrow the first failure.
void PutBack(const fs::path& kept, const fs::path& catalogue) {
  std::error_code error;
  fs::rename(kept, catalogue, error);
  for (const char* log : kLogs) fs::rename(kept.string() + log, catalogue.string() + log, error);
}

}  // namespace

IntegrityReport CheckIntegrity(const fs::path& file, const std::atomic<bool>* cancel) {
  return CheckIntegrity([&file] { return Database::OpenExisting(file); }, cancel);
}

IntegrityReport CheckIntegrity(const std::function<Database()>& open,
                               const std::atomic<bool>* cancel) {
  try {
    const Database db = open();
    db.InterruptWhen(cancel);
    return QuickCheck(db);
  } catch (const CatalogueError& error) {
    if (db::IsInterrupted(error.Code())) return {Verdict::Cancelled, {}};
    if (!IsDamage(error.Code())) throw;
    return {Verdict::Damaged, {error.what()}};
  }
}

std::optional<BackupFile> NewestGoodBackup(const fs::path& catalogue,
                                           const std::atomic<bool>* cancel,
                                           const BackupSettings& settings) {
  for (const BackupFile& backup : ListBackups(catalogue, settings)) {
    try {
      const IntegrityReport report = CheckIntegrity(backup.file, cancel);
      if (report.verdict == Verdict::Cancelled) return std::nullopt;
      if (report.verdict == Verdict::Good) return backup;
    } catch (const CatalogueError&) {
      // An unreadable backup is no candidate; an older one may be.
    }
  }
  return std::nullopt;
}

std::optional<fs::path> RestoreFromBackup(const fs::path& catalogue, const fs::path& backup) {
  const fs::path target = fs::absolute(catalogue);
  if (OpenElsewhere(target)) {
    throw CatalogueError(text::Message(
        QCoreApplication::translate(
            "Integrity",
            "Каталог %1 открыт другой программой; закройте её и повторите восстановление"),
        {Quoted(target)}));
  }
  const fs::path restored = target.string() + ".restoring";
  // A backup refreshed in place may still have its last pages to take.
  db::FinishRefresh(fs::absolute(backup));
  {
    const Database source = Database::OpenExisting(backup);
    if (auto refusal = LackOfRoom(
            target.parent_path(), source.SizeInBytes(),
            text::Message(QCoreApplication::translate("Integrity", "Каталог не восстановлен")))) {
      throw CatalogueError(*refusal);
    }
    // Only an interrupted restore of ours leaves this name behind.
    RemoveDatabaseFile(restored);
    const std::atomic<bool> never = false;
    CopyDatabase(source, restored, {}, never);
  }
  const IntegrityReport report = CheckIntegrity(restored);
  if (report.verdict != Verdict::Good) {
    RemoveDatabaseFile(restored);
    throw CatalogueError(text::Message(
        QCoreApplication::translate(
            "Integrity", "Каталог не восстановлен: резервная копия %1 не прошла проверку (%2)"),
        {Quoted(backup), report.findings.front()}));
  }
  std::error_code error;
  const std::optional<fs::path> kept =
      fs::exists(fs::symlink_status(target, error))
          ? std::optional(StampedName(target.parent_path(), target, "damaged"))
          : std::nullopt;
  try {
    if (kept) MoveAside(target, *kept);
    RenameFile(restored, target);
  } catch (const CatalogueError&) {
    if (kept) PutBack(*kept, target);
    RemoveDatabaseFile(restored);
    throw;
  }
  SyncFolder(target.parent_path());
  return kept;
}

}  // namespace velmora::table

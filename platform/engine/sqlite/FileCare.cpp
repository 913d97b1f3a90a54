/*
 * Opens, checks, copies and moves SQLite database files, and turns failures of SQLite and of most
 * file calls into exceptions with Russian text for the user. A Database owns one connection; its
 * factory functions return it only after a first read has succeeded, and its methods report errors
 * through Fail, which reads the error state left on that connection. CopyDatabase joins the parts:
 * it creates the target, runs the page-by-page backup, and deletes the target again on cancel or
 * error. The free functions at the end work on paths alone: checking free space, choosing unused
 * names, making folders and renaming.
 */
#include "platform/engine/FileCare.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/text/Message.h"
#include "platform/text/Sizes.h"

namespace velmora::db {
namespace fs = std::filesystem;

namespace {

// 4 MiB of 4 KiB pages: the read lock is dropped this often, and progress moves this often.
constexpr int kPagesPerStep = 1024;
// Pause in CopyTo before it repeats a backup step that met a lock.
constexpr int kBusyRetryMs = 50;

// Picks the wording by SQLite's primary code, the low byte of an extended one: SQLITE_IOERR_READ
// is 266, and 266 & 0xFF gives 10, SQLITE_IOERR. The errno text is added only where the operating
// system is the likely cause, and is empty when systemErrno is 0, so %1 then vanishes from the
// message. SQLite's own message is used only for codes without a wording here.
std::string Reason(int code, int systemErrno, const char* message) {
  const std::string system =
      systemErrno != 0 ? " (" + std::generic_category().message(systemErrno) + ")" : "";
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return text::Message(
          QCoreApplication::translate("SqliteFile", "файл занят другой программой"));
    case SQLITE_NOTADB:
      return text::Message(QCoreApplication::translate("SqliteFile", "это не база данных"));
    case SQLITE_CORRUPT:
      return text::Message(QCoreApplication::translate("SqliteFile", "файл повреждён"));
    case SQLITE_FULL:
      return text::Message(QCoreApplication::translate("SqliteFile", "на диске нет места"));
    case SQLITE_CANTOPEN:
      return text::Message(QCoreApplication::translate("SqliteFile", "файл не открывается%1"),
                           {system});
    case SQLITE_READONLY:
      return text::Message(
          QCoreApplication::translate("SqliteFile", "файл доступен только для чтения"));
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return text::Message(QCoreApplication::translate("SqliteFile", "нет прав%1"), {system});
    case SQLITE_IOERR:
      return text::Message(QCoreApplication::translate("SqliteFile", "ошибка чтения или записи%1"),
                           {system});
    case SQLITE_INTERRUPT:
      return text::Message(QCoreApplication::translate("SqliteFile", "работа прервана"));
    case SQLITE_NOMEM:
      return text::Message(QCoreApplication::translate("SqliteFile", "не хватило памяти"));
    default:
      return text::Message(QCoreApplication::translate("SqliteFile", "ошибка SQLite: %1"),
                           {message});
  }
}

// The exception carries the primary code, so the extended detail is lost to whoever catches it.
[[noreturn]] void ThrowSqlite(const std::string& what, int code, int systemErrno,
                              const char* message) {
  throw CatalogueError(what + ": " + Reason(code, systemErrno, message), code & 0xFF);
}

// Lets a unique_ptr end the backup on each early way out of CopyTo, by cancel or by exception.
struct BackupFinisher {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

// The online backup proper; false when cancelled.

}  // namespace

// These three tests mask the code themselves, so they take primary and extended codes alike.
bool IsDamage(int code) {
  return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB;
}

bool IsBusy(int code) {
  return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
}

bool IsInterrupted(int code) {
  return (code & 0xFF) == SQLITE_INTERRUPT;
}

// The v2 close accepts a connection that still has unfinalized statements: SQLite then frees it
// when the last of them is finalized.
void Database::Closer::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

Database::Database(fs::path file, sqlite3* db) : file_(std::move(file)), db_(db) {}

Database Database::Open(const fs::path& file, int flags, int busyTimeoutMs, const char* vfs) {
  sqlite3* raw = nullptr;
  // One thread at a time per connection, so SQLite's own mutex is not needed.
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, vfs);
  // Takes ownership before rc is checked, because SQLite usually hands back a handle even when
  // opening fails. Fail needs that handle for the error details, and it must be closed when the
  // exception leaves.
  Database db(file, raw);
  if (rc != SQLITE_OK) db.Fail(QT_TRANSLATE_NOOP("SqliteFile", "открыть"));
  sqlite3_extended_result_codes(raw, 1);
  // Set before the first read below, so that a file locked at this moment is waited for rather
  // than refused at once.
  sqlite3_busy_timeout(raw, busyTimeoutMs);
  // SQLite reads the header lazily; a read now tells a foreign or damaged file at once.
  db.Exec("SELECT count(*) FROM sqlite_schema", QT_TRANSLATE_NOOP("SqliteFile", "открыть"));
  return db;
}

Database Database::OpenExisting(const fs::path& file, int busyTimeoutMs) {
  std::error_code error;
  if (!fs::exists(file, error)) {
    throw CatalogueError(
        text::Message(QCoreApplication::translate("SqliteFile", "Файл %1 не найден"),
                      {Quoted(file)}),
        SQLITE_CANTOPEN);
  }
  if (!fs::is_regular_file(file, error)) {
    throw CatalogueError(
        text::Message(QCoreApplication::translate("SqliteFile", "%1 — не файл"), {Quoted(file)}),
        SQLITE_CANTOPEN);
  }
  // Without SQLITE_OPEN_CREATE, a file that disappears after the checks above gives an error
  // instead of a new empty database.
  return Open(file, SQLITE_OPEN_READWRITE, busyTimeoutMs);
}

Database Database::Create(const fs::path& file) {
  std::error_code error;
  // symlink_status does not follow links, so a link pointing nowhere also counts as taken.
  if (fs::exists(fs::symlink_status(file, error))) {
    throw CatalogueError(
        text::Message(QCoreApplication::translate("SqliteFile", "Файл %1 уже существует"),
                      {Quoted(file)}),
        SQLITE_CANTOPEN);
  }
  return Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kBusyTimeoutMs);
}

// Any rows the SQL yields are dropped, as no callback is given. The second argument is the verb
// for the error message, in its untranslated form, since Fail translates it.
void Database::Exec(const std::string& sql, const std::string& doing) const {
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(doing);
}

// Returns the first column of the first row. No row gives 0, and so does NULL, so a caller can't
// tell these from a stored zero.
std::int64_t Database::Integer(const std::string& sql) const {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    Fail(QT_TRANSLATE_NOOP("SqliteFile", "прочитать"));
  }
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw,
                                                                             &sqlite3_finalize);
  const int rc = sqlite3_step(raw);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(QT_TRANSLATE_NOOP("SqliteFile", "прочитать"));
  return rc == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
}

// Returns the lines of the check as SQLite words them; a sound database yields the single line
// "ok". If damage breaks the check off after some lines have come, they are kept and stopped is
// set to true. Any other early end, such as an interrupt, or damage before the first line, throws.
std::vector<std::string> Database::QuickCheck(bool& stopped) const {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), "PRAGMA quick_check", -1, &raw, nullptr) != SQLITE_OK) {
    Fail(QT_TRANSLATE_NOOP("SqliteFile", "проверить"));
  }
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw,
                                                                             &sqlite3_finalize);
  std::vector<std::string> lines;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    lines.emplace_back(text != nullptr ? text : "");
  }
  stopped = rc != SQLITE_DONE;
  if (stopped && (lines.empty() || !IsDamage(rc)))
    Fail(QT_TRANSLATE_NOOP("SqliteFile", "проверить"));
  return lines;
}

// Counts whole pages, for example 1000 pages of 4096 bytes give 4096000. This is the size as the
// connection sees it, which in write-ahead-log mode can differ from the size of the main file.
std::uint64_t Database::SizeInBytes() const {
  return static_cast<std::uint64_t>(Integer("PRAGMA page_count")) *
         static_cast<std::uint64_t>(Integer("PRAGMA page_size"));
}

// SQLite keeps the pointer and polls the flag about every 1000 virtual machine instructions, so
// the flag must stay alive until this is called with nullptr or the connection closes. Once the
// flag is true, the running statement fails with SQLITE_INTERRUPT, which IsInterrupted recognises.
void Database::InterruptWhen(const std::atomic<bool>* flag) const {
  if (flag == nullptr) {
    sqlite3_progress_handler(db_.get(), 0, nullptr, nullptr);
    return;
  }
  sqlite3_progress_handler(
      db_.get(), 1000,
      [](void* set) { return static_cast<const std::atomic<bool>*>(set)->load() ? 1 : 0; },
      const_cast<std::atomic<bool>*>(flag));
}

// Must directly follow the failed call: the code, errno and message are read from the connection,
// and another SQLite call on it could replace them.
void Database::Fail(const std::string& doing) const {
  ThrowSqlite(text::Message(QCoreApplication::translate("SqliteFile", "Не удалось %1 %2"),
                            {QCoreApplication::translate("SqliteFile", doing.c_str()).toStdString(),
                             Quoted(file_)}),
              sqlite3_extended_errcode(db_.get()), sqlite3_system_errno(db_.get()),
              sqlite3_errmsg(db_.get()));
}

bool Database::CopyTo(Database& copy, const PageProgress& progress,
                      const std::atomic<bool>& cancel) const {
  const std::string what =
      text::Message(QCoreApplication::translate("SqliteFile", "Не удалось скопировать %1 в %2"),
                    {Quoted(File()), Quoted(copy.File())});
  std::unique_ptr<sqlite3_backup, BackupFinisher> backup(
      sqlite3_backup_init(copy.db_.get(), "main", db_.get(), "main"));
  // SQLite stores a failed backup_init on the destination connection, so the copy reports it, not
  // the source.
  if (!backup) copy.Fail(QT_TRANSLATE_NOOP("SqliteFile", "записать"));
  // A writer in rollback mode keeps readers out for a moment; wait as a connection would.
  using Clock = std::chrono::steady_clock;
  auto waitingSince = Clock::now();
  for (;;) {
    // Cancel is seen between steps only. Returning here finishes the backup through its deleter,
    // which rolls back the unfinished copy.
    if (cancel.load()) return false;
    const int rc = sqlite3_backup_step(backup.get(), kPagesPerStep);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      if (Clock::now() - waitingSince > std::chrono::milliseconds(kBusyTimeoutMs)) {
        ThrowSqlite(what, rc, 0, sqlite3_errstr(rc));
      }
      sqlite3_sleep(kBusyRetryMs);
      continue;
    }
    if (rc != SQLITE_OK) {
      ThrowSqlite(what, rc, sqlite3_system_errno(copy.db_.get()), sqlite3_errstr(rc));
    }
    // Each successful step restarts the clock, so the limit applies to one unbroken wait and not
    // to the whole copy.
    waitingSince = Clock::now();
    if (progress) {
      const int total = sqlite3_backup_pagecount(backup.get());
      progress(total - sqlite3_backup_remaining(backup.get()), total);
    }
  }
  // The step that returns SQLITE_DONE leaves the loop before reporting. With 3000 pages the loop
  // reports 1024 and 2048, and this call reports 3000 of 3000.
  if (progress) {
    const int total = sqlite3_backup_pagecount(backup.get());
    progress(total, total);
  }
  // Finished by hand to get the result code, which the deleter would discard; release keeps the
  // deleter from finishing it a second time.
  const int rc = sqlite3_backup_finish(backup.release());
  if (rc != SQLITE_OK) ThrowSqlite(what, rc, 0, sqlite3_errmsg(copy.db_.get()));
  return true;
}

bool CopyDatabase(const Database& source, const fs::path& target, const PageProgress& progress,
                  const std::atomic<bool>& cancel) {
  // Stands outside the try block: if the target already exists, Create throws and that file must
  // not be deleted by the cleanup below.
  std::optional<Database> copy(Database::Create(target));
  bool copied = false;
  try {
    copied = source.CopyTo(*copy, progress, cancel);
    // The pages carry the catalogue's write-ahead-log mark; a copy needs no log of its own.
    if (copied)
      copy->Exec("PRAGMA journal_mode=DELETE", QT_TRANSLATE_NOOP("SqliteFile", "записать"));
  } catch (...) {
    // The connection is closed before its files are removed, here and on the normal path below.
    copy.reset();
    RemoveDatabaseFile(target);
    throw;
  }
  copy.reset();
  if (!copied) RemoveDatabaseFile(target);
  return copied;
}

std::string Quoted(const fs::path& path) {
  return text::Message(QCoreApplication::translate("SqliteFile", "«%1»"), {path.string()});
}

std::optional<std::string> LackOfRoom(const fs::path& folder, std::uint64_t needed,
                                      const std::string& work, KeepFree keepFree) {
  struct statvfs info {};
  // Without figures the work is tried; a full disk then says so itself.
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize.
  const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  const std::uint64_t margin =
      keepFree == KeepFree::SafeMargin
          ? SafeMargin(static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize)
          : 0;
  // The first test guards the subtraction, which would wrap around in unsigned arithmetic. With 10
  // GiB free, 8 GiB needed and a margin of 3 GiB, only 2 GiB would remain, so a message is
  // returned.
  if (free >= needed && free - needed >= margin) return std::nullopt;
  const std::string freeText = text::HumanSize(free).toStdString();
  const std::string neededText = text::HumanSize(needed).toStdString();
  if (margin == 0) {
    return text::Message(
        QCoreApplication::translate("SqliteFile", "%1: в папке %2 свободно %3, а нужно %4."),
        {work, Quoted(folder), freeText, neededText});
  }
  return text::Message(
      QCoreApplication::translate(
          "SqliteFile",
          "%1: в папке %2 свободно %3, а нужно %4 и ещё %5, которые Velmora всегда оставляет "
          "свободными."),
      {work, Quoted(folder), freeText, neededText, text::HumanSize(margin).toStdString()});
}

// Takes SQLite's side files along, since a leftover journal or log could be applied to a later
// database of the same name. Missing files and failed removals are passed over silently.
void RemoveDatabaseFile(const fs::path& file) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::remove(file.string() + suffix, ignored);
  }
}

// Replaces an existing file at the new name, unlike RenameIntoPlace.
void RenameFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) {
    throw CatalogueError(text::Message(
        QCoreApplication::translate("SqliteFile", "Не удалось переименовать %1 в %2: %3"),
        {Quoted(from), Quoted(to), error.message()}));
  }
}

void CreatePrivateFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  // Only the last folder gets mode 0700; parents made above get the default permissions.
  if (!error && ::mkdir(folder.c_str(), 0700) != 0) {
    // Another program may have made it meanwhile.
    const int cause = errno;
    if (cause != EEXIST || !fs::is_directory(folder, error)) {
      // If the name exists but is no folder, "not a directory" explains more than "file exists".
      error = std::error_code(cause == EEXIST ? ENOTDIR : cause, std::generic_category());
    }
  }
  if (error) {
    throw CatalogueError(
        text::Message(QCoreApplication::translate("SqliteFile", "Не удалось создать папку %1: %2"),
                      {Quoted(folder), error.message()}));
  }
}

// Builds names such as "data.db.copy-812-1" for purpose "copy" in process 812. The name stays in
// the file's own folder, so a later rename need not cross file systems. Nothing is created, so the
// name is not reserved.
fs::path FreeNameBeside(const fs::path& file, const std::string& purpose) {
  for (int n = 1;; ++n) {
    fs::path candidate = file;
    candidate += "." + purpose + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
  }
}

// RENAME_NOREPLACE makes the check and the rename one atomic step: an existing target gives an
// error and stays untouched.
void RenameIntoPlace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw CatalogueError(text::Message(
        QCoreApplication::translate("SqliteFile", "Не удалось записать каталог %1: %2"),
        {Quoted(to), std::generic_category().message(errno)}));
  }
  std::error_code error;
  // Syncing the folder makes the new name itself last through a power cut. The path is made
  // absolute first because a bare file name has an empty parent path.
  SyncFolder(fs::absolute(to, error).parent_path());
}

// Best effort: neither a folder that can't be opened nor a failed sync is reported to the caller.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace velmora::db

#include "table/Backups.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/text/Message.h"
#include "table/Integrity.h"

namespace velmora::table {
namespace fs = std::filesystem;

namespace {

constexpr auto kWeek = std::chrono::days(7);
constexpr auto kMonth = std::chrono::days(30);
// File times lag the clock by a tick, and some file systems keep only seconds: a change this
// close before a backup began counts as after it.
constexpr auto kClockSlack = std::chrono::seconds(2);

struct Slot {
  BackupSlot slot;
  std::string_view tag;
};
constexpr Slot kSlots[] = {
    {BackupSlot::Daily, "daily"}, {BackupSlot::Weekly, "weekly"}, {BackupSlot::Monthly, "monthly"}};

fs::path SlotFile(const fs::path& catalogue, std::string_view tag) {
  return BackupFolder(catalogue) /
         (catalogue.stem().string() + "-" + std::string(tag) + catalogue.extension().string());
}

fs::path SlotFile(const fs::path& catalogue, BackupSlot slot) {
  return SlotFile(catalogue, kSlots[static_cast<int>(slot)].tag);
}

std::optional<BackupFile> Find(const std::vector<BackupFile>& backups, BackupSlot slot) {
  const auto found = std::find_if(backups.begin(), backups.end(),
                                  [slot](const BackupFile& backup) { return backup.slot == slot; });
  return found == backups.end() ? std::nullopt : std::optional(*found);
}

// The last write to the catalogue, its write-ahead log included.
fs::file_time_type LastChange(const fs::path& catalogue) {
  fs::file_time_type last = fs::last_write_time(catalogue);
  const fs::path log = catalogue.string() + "-wal";
  std::error_code error;
  const std::uintmax_t logSize = fs::file_size(log, error);
  // Merely opening the catalogue makes an empty log, which holds no change.
  if (!error && logSize > 0) last = std::max(last, fs::last_write_time(log, error));
  return last;
}

void CreateFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throw CatalogueError(
        text::Message(QCoreApplication::translate("Backups", "Не удалось создать папку %1: %2"),
                      {Quoted(folder), error.message()}));
  }
}

void Remove(const fs::path& file) {
  std::error_code error;
  fs::remove(file, error);
  if (error) {
    throw CatalogueError(text::Message(
        QCoreApplication::translate("Backups", "Не удалось удалить старую резервную копию %1: %2"),
        {Quoted(file), error.message()}));
  }
}

// The checked copy becomes the daily backup; the older ones move up a slot or go.
void Rotate(const fs::path& catalogue, const fs::path& fresh) {
  const std::vector<BackupFile> backups = ListBackups(catalogue);
  const std::optional<BackupFile> daily = Find(backups, BackupSlot::Daily);
  const std::optional<BackupFile> weekly = Find(backups, BackupSlot::Weekly);
  const std::optional<BackupFile> monthly = Find(backups, BackupSlot::Monthly);
  if (daily) {
    if (!weekly || daily->taken - weekly->taken >= kWeek) {
      if (weekly) {
        if (!monthly || weekly->taken - monthly->taken >= kMonth) {
          RenameFile(weekly->file, SlotFile(catalogue, BackupSlot::Monthly));
        } else {
          Remove(weekly->file);
        }
      }
      RenameFile(daily->file, SlotFile(catalogue, BackupSlot::Weekly));
    } else {
      Remove(daily->file);
    }
  }
  RenameFile(fresh, SlotFile(catalogue, BackupSlot::Daily));
}

BackupResult Rejected(const std::string& why) {
  return {
      BackupOutcome::Rejected,
      {},
      text::Message(QCoreApplication::translate(
                        "Backups", "Резервная копия каталога не сделана: %1. Прежние копии целы."),
                    {why})};
}

BackupResult Cancelled() {
  return {BackupOutcome::Cancelled,
          {},
          text::Message(QCoreApplication::translate(
              "Backups", "Резервное копирование прервано; прежние копии целы."))};
}

}  // namespace

fs::path BackupFolder(const fs::path& catalogue) {
  return fs::absolute(catalogue).parent_path() / "backups";
}

fs::path StampedName(const fs::path& folder, const fs::path& catalogue, const std::string& tag) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  const std::string base = (folder / catalogue.stem()).string() + "-" + tag + "-" + stamp;
  fs::path name = base + catalogue.extension().string();
  std::error_code error;
  for (int n = 2; fs::exists(fs::symlink_status(name, error)); ++n) {
    name = base + "-" + std::to_string(n) + catalogue.extension().string();
  }
  return name;
}

std::vector<BackupFile> ListBackups(const fs::path& catalogue) {
  std::vector<BackupFile> backups;
  for (const Slot& slot : kSlots) {
    const fs::path file = SlotFile(fs::absolute(catalogue), slot.tag);
    std::error_code error;
    if (!fs::is_regular_file(file, error)) continue;
    const fs::file_time_type taken = fs::last_write_time(file, error);
    if (!error) backups.push_back({file, slot.slot, taken});
  }
  std::stable_sort(backups.begin(), backups.end(),
                   [](const BackupFile& a, const BackupFile& b) { return a.taken > b.taken; });
  return backups;
}

std::string Describe(const BackupFile& backup) {
  const std::time_t time =
      std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(backup.taken));
  std::tm local{};
  localtime_r(&time, &local);
  char when[32];
  std::strftime(when, sizeof when, "%d.%m.%Y %H:%M", &local);
  return text::Message(QCoreApplication::translate("Backups", "%1 (копия от %2)"),
                       {Quoted(backup.file), when});
}

CatalogueBackup::CatalogueBackup(const fs::path& catalogue) : catalogue_(fs::absolute(catalogue)) {}

BackupResult CatalogueBackup::MakeStartBackup(const PageProgress& progress,
                                              fs::file_time_type now) {
  const fs::path fresh = SlotFile(catalogue_, "new").string() + ".part";
  try {
    if (std::optional<BackupResult> skipped = CopyWhenChanged(fresh, progress)) return *skipped;
  } catch (const CatalogueError& error) {
    // A damaged catalogue is never copied over a sound backup.
    if (!IsDamage(error.Code())) throw;
    return Rejected(error.what());
  }
  return Keep(fresh, now);
}

std::optional<BackupResult> CatalogueBackup::CopyWhenChanged(const fs::path& fresh,
                                                             const PageProgress& progress) {
  const Database source = Database::OpenExisting(catalogue_);
  const std::vector<BackupFile> backups = ListBackups(catalogue_);
  if (!backups.empty() && LastChange(catalogue_) + kClockSlack < backups.front().taken) {
    return BackupResult{
        BackupOutcome::Unchanged, backups.front().file,
        text::Message(
            QCoreApplication::translate("Backups", "Каталог не менялся после резервной копии %1."),
            {Describe(backups.front())})};
  }
  const fs::path folder = fresh.parent_path();
  CreateFolder(folder);
  if (auto refusal = LackOfRoom(folder, source.SizeInBytes(),
                                text::Message(QCoreApplication::translate(
                                    "Backups", "Резервная копия каталога не сделана")))) {
    return BackupResult{BackupOutcome::NoRoom, {}, *refusal};
  }
  // Only an interrupted run of ours leaves this name behind.
  RemoveDatabaseFile(fresh);
  if (!CopyDatabase(source, fresh, progress, cancelled_)) return Cancelled();
  return std::nullopt;
}

BackupResult CatalogueBackup::Keep(const fs::path& fresh, fs::file_time_type taken) {
  const IntegrityReport report = CheckIntegrity(fresh, &cancelled_);
  if (report.verdict != Verdict::Good) {
    RemoveDatabaseFile(fresh);
    if (report.verdict == Verdict::Cancelled) return Cancelled();
    return Rejected(
        text::Message(QCoreApplication::translate("Backups", "копия не прошла проверку (%1)"),
                      {report.findings.front()}));
  }
  std::error_code error;
  fs::last_write_time(fresh, taken, error);
  if (error) {
    RemoveDatabaseFile(fresh);
    throw CatalogueError(text::Message(
        QCoreApplication::translate("Backups", "Не удалось записать время копии %1: %2"),
        {Quoted(fresh), error.message()}));
  }
  Rotate(catalogue_, fresh);
  SyncFolder(fresh.parent_path());
  const fs::path daily = SlotFile(catalogue_, BackupSlot::Daily);
  return {
      BackupOutcome::Made, daily,
      text::Message(QCoreApplication::translate("Backups", "Сделана резервная копия каталога: %1."),
                    {Quoted(daily)})};
}

bool CatalogueBackup::CopyTo(const fs::path& target, const PageProgress& progress) {
  const fs::path file = fs::absolute(target);
  std::error_code error;
  if (fs::exists(fs::symlink_status(file, error))) {
    throw CatalogueError(
        text::Message(QCoreApplication::translate(
                          "Backups", "Файл %1 уже существует; копия поверх него не пишется"),
                      {Quoted(file)}));
  }
  const fs::path part = file.string() + ".part";
  {
    const Database source = Database::OpenExisting(catalogue_);
    if (auto refusal = LackOfRoom(
            file.parent_path(), source.SizeInBytes(),
            text::Message(QCoreApplication::translate("Backups", "Резервная копия не сделана")))) {
      throw CatalogueError(*refusal);
    }
    if (!CopyDatabase(source, part, progress, cancelled_)) return false;
  }
  const IntegrityReport report = CheckIntegrity(part, &cancelled_);
  if (report.verdict != Verdict::Good) {
    RemoveDatabaseFile(part);
    if (report.verdict == Verdict::Cancelled) return false;
    throw CatalogueError(text::Message(
        QCoreApplication::translate("Backups", "Копия каталога %1 не прошла проверку: %2"),
        {Quoted(catalogue_), report.findings.front()}));
  }
  RenameFile(part, file);
  return true;
}

std::optional<fs::path> CatalogueBackup::CopyIntoBackups(const std::string& tag,
                                                         const PageProgress& progress) {
  const fs::path folder = BackupFolder(catalogue_);
  CreateFolder(folder);
  const fs::path copy = StampedName(folder, catalogue_, tag);
  if (!CopyTo(copy, progress)) return std::nullopt;
  SyncFolder(folder);
  return copy;
}

}  // namespace velmora::table

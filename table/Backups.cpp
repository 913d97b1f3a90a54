/*
 * Keeps a small set of rotating copies of a catalogue, one file per slot, and makes separate
 * copies on request. The file names and modification times are the only record of which copy is
 * which and how old it is. MakeStartBackup first decides whether a copy is due, then either
 * refreshes the first kept slot's copy in place or writes a new file that Keep checks, dates and
 * rotates in. On both routes the integrity check comes before an existing copy is replaced, so a
 * failed or cancelled run leaves the earlier ones standing.
 */
#include "table/Backups.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/engine/CopyRefresh.h"
#include "platform/text/Message.h"
#include "table/Integrity.h"

namespace velmora::table {
namespace fs = std::filesystem;
using db::CopyRefresh;

namespace {

// File times lag the clock by a tick, and some file systems keep only seconds: a change this
// close before a backup began counts as after it.
constexpr auto kClockSlack = std::chrono::seconds(2);
// Covers every slot, kept or not, so that copies in slots the settings have dropped are still
// found.
constexpr BackupSlot kSlots[] = {BackupSlot::Daily, BackupSlot::Weekly, BackupSlot::Monthly};

// How much newer than the copy in the slot below a copy must be to move up into this slot.
std::chrono::days Age(BackupSlot slot) {
  // Serves two rules: how far apart neighbouring copies must be in Moving, and how long
  // CopyWhenChanged waits when this is the first slot kept. Zero for Daily means no wait.
  switch (slot) {
    case BackupSlot::Daily:
      break;
    case BackupSlot::Weekly:
      return std::chrono::days(7);
    case BackupSlot::Monthly:
      return std::chrono::days(30);
  }
  return std::chrono::days(0);
}

// items.mdb with the tag "weekly" gives items-weekly.mdb in the folder. Listing, rotation and
// refresh all rely on this one spelling.
fs::path SlotFile(const fs::path& folder, const fs::path& catalogue, std::string_view tag) {
  return folder /
         (catalogue.stem().string() + "-" + std::string(tag) + catalogue.extension().string());
}

std::optional<BackupFile> Find(const std::vector<BackupFile>& backups, BackupSlot slot) {
  const auto found = std::find_if(backups.begin(), backups.end(),
                                  [slot](const BackupFile& backup) { return backup.slot == slot; });
  return found == backups.end() ? std::nullopt : std::optional(*found);
}

// Returns at most one entry per slot, newest first. A slot whose file is missing, is not a regular
// file or has an unreadable time is left out, and a missing folder gives an empty list.
std::vector<BackupFile> ListIn(const fs::path& folder, const fs::path& catalogue) {
  std::vector<BackupFile> backups;
  for (const BackupSlot slot : kSlots) {
    const fs::path file = SlotFile(folder, catalogue, SlotName(slot));
    std::error_code error;
    if (!fs::is_regular_file(file, error)) continue;
    const fs::file_time_type taken = fs::last_write_time(file, error);
    if (!error) backups.push_back({file, slot, taken});
  }
  // CopyWhenChanged takes front() as the newest copy. Copies with equal times stay in slot order.
  std::stable_sort(backups.begin(), backups.end(),
                   [](const BackupFile& a, const BackupFile& b) { return a.taken > b.taken; });
  return backups;
}

// The last write to the catalogue, its write-ahead log included.
fs::file_time_type LastChange(const fs::path& catalogue) {
  // Throws when the catalogue's own time cannot be read. Trouble with the log is tolerated: a
  // failed time query yields the smallest time, which max ignores.
  fs::file_time_type last = fs::last_write_time(catalogue);
  const fs::path log = catalogue.string() + "-wal";
  std::error_code error;
  const std::uintmax_t logSize = fs::file_size(log, error);
  // Merely opening the catalogue makes an empty log, which holds no change.
  if (!error && logSize > 0) last = std::max(last, fs::last_write_time(log, error));
  return last;
}

void Remove(const fs::path& file) {
  // A file already gone is no error to fs::remove, so only a real failure throws.
  std::error_code error;
  fs::remove(file, error);
  if (error) {
    throw CatalogueError(text::Message(
        QCoreApplication::translate("Backups", "Не удалось удалить старую резервную копию %1: %2"),
        {Quoted(file), error.message()}));
  }
}

// The copies in keep[0] … keep[result - 1] move up one kept slot when a new copy comes in,
// replacing what is there.
std::size_t Moving(const std::vector<BackupFile>& backups, const std::vector<BackupSlot>& keep) {
  // Counts an unbroken run from the first slot. With copies from day 10, day 1 and day -20, the
  // daily one is 9 days newer than the weekly and moves (9 >= 7), but the weekly is only 21 days
  // newer than the monthly and stays (21 < 30). The result is 1: the weekly copy is replaced and
  // the monthly one kept.
  std::size_t moving = 0;
  while (moving + 1 < keep.size()) {
    const std::optional<BackupFile> displaced = Find(backups, keep[moving]);
    const std::optional<BackupFile> above = Find(backups, keep[moving + 1]);
    // An empty slot above accepts a copy of whatever age, which is how the slots first fill. An
    // empty slot below ends the run, as there is nothing to push up.
    if (!displaced || (above && displaced->taken - above->taken < Age(keep[moving + 1]))) break;
    ++moving;
  }
  return moving;
}

// Removes the copies in slots the settings no longer keep; returns them.
std::vector<fs::path> DropUnkept(const std::vector<BackupFile>& backups,
                                 const BackupSettings& settings) {
  // The listing may predate a rotation: Rotate renames only between kept slots, so the paths of
  // unkept copies still hold.
  std::vector<fs::path> dropped;
  for (const BackupFile& backup : backups) {
    if (settings.Keeps(backup.slot)) continue;
    Remove(backup.file);
    dropped.push_back(backup.file);
  }
  return dropped;
}

// The checked copy takes the first slot kept; each copy it displaces moves up a kept slot or
// goes. Then the copies in slots no longer kept go; they are returned.
std::vector<fs::path> Rotate(const fs::path& folder, const fs::path& catalogue,
                             const BackupSettings& settings, const fs::path& fresh) {
  // Listed once, before the first rename, so the decisions and the names used below describe the
  // same state.
  const std::vector<BackupFile> backups = ListIn(folder, catalogue);
  const std::vector<BackupSlot>& keep = settings.keep;
  // Goes from the highest slot down. With 2 moving, weekly goes to monthly and then daily to
  // weekly; the other way round, daily would overwrite the weekly copy before it had moved.
  for (std::size_t slot = Moving(backups, keep); slot-- > 0;) {
    // Find cannot come back empty here, since Moving counts only slots that hold a copy.
    RenameFile(Find(backups, keep[slot])->file,
               SlotFile(folder, catalogue, SlotName(keep[slot + 1])));
  }
  // When nothing moved up, this replaces the old copy in the first slot.
  RenameFile(fresh, SlotFile(folder, catalogue, SlotName(keep.front())));
  // Unkept copies go last, so a rename that throws leaves them in place.
  return DropUnkept(backups, settings);
}

// Settles what a refresh in place of a slot's copy left behind when it was stopped.
void FinishRefreshes(const fs::path& folder, const fs::path& catalogue) {
  // Walks all slots, not just the kept ones, so a refresh stopped before the settings changed is
  // settled too.
  for (const BackupSlot slot : kSlots)
    db::FinishRefresh(SlotFile(folder, catalogue, SlotName(slot)));
}

// Builds the success result for both routes; removed copies are named in the message as well as
// returned in the list.
BackupResult Made(const fs::path& made, const std::vector<fs::path>& dropped,
                  std::uint64_t written) {
  std::string message =
      text::Message(QCoreApplication::translate("Backups", "Сделана резервная копия каталога: %1."),
                    {Quoted(made)});
  if (!dropped.empty()) {
    std::string names;
    for (const fs::path& file : dropped) names += (names.empty() ? "" : ", ") + Quoted(file);
    message += " " + text::Message(
                         QCoreApplication::translate(
                             "Backups", "Удалены копии, которые настройки больше не хранят: %1."),
                         {names});
  }
  return {BackupOutcome::Made, made, message, dropped, written};
}

BackupResult Rejected(const std::string& why) {
  return {
      BackupOutcome::Rejected,
      {},
      text::Message(QCoreApplication::translate(
                        "Backups", "Резервная копия каталога не сделана: %1. Прежние копии целы."),
                    {why}),
      {}};
}

// Expects a report with at least one finding, because only the first is quoted and front() on an
// empty list is undefined.
BackupResult NotChecked(const IntegrityReport& report) {
  return Rejected(
      text::Message(QCoreApplication::translate("Backups", "копия не прошла проверку (%1)"),
                    {report.findings.front()}));
}

BackupResult Cancelled() {
  return {BackupOutcome::Cancelled,
          {},
          text::Message(QCoreApplication::translate(
              "Backups", "Резервное копирование прервано; прежние копии целы.")),
          {}};
}

// Mentions the settings file only when there is one to name; settings built from defaults may have
// no source.
BackupResult Off(const BackupSettings& settings) {
  return {BackupOutcome::Off,
          {},
          settings.source.empty()
              ? text::Message(QCoreApplication::translate(
                    "Backups", "Резервные копии каталога выключены в настройках."))
              : text::Message(QCoreApplication::translate(
                                  "Backups", "Резервные копии каталога выключены в настройках %1."),
                              {Quoted(settings.source)}),
          {}};
}

// Local time, as strftime writes it.
std::string LocalTime(fs::file_time_type time, const char* format) {
  // File times count from their own clock's epoch, so they are converted to system time before the
  // calendar functions see them.
  const std::time_t moment =
      std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time));
  std::tm local{};
  localtime_r(&moment, &local);
  // Room for 31 characters and the final zero; the longest format used here, day to minute, needs
  // 16. A format that does not fit would leave the buffer's contents unspecified.
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

// Puts the tag and a local time stamp between stem and extension. The stamp is exact only to the
// second, so a second copy within it gets "-2" before the extension, the next "-3".
fs::path StampedName(const fs::path& folder, const fs::path& catalogue, const std::string& tag) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  const std::string base = (folder / catalogue.stem()).string() + "-" + tag + "-" + stamp;
  fs::path name = base + catalogue.extension().string();
  std::error_code error;
  // Looks at the link itself, so a link pointing nowhere also counts as a taken name.
  for (int n = 2; fs::exists(fs::symlink_status(name, error)); ++n) {
    name = base + "-" + std::to_string(n) + catalogue.extension().string();
  }
  return name;
}

std::vector<BackupFile> ListBackups(const fs::path& catalogue, const BackupSettings& settings) {
  const fs::path file = fs::absolute(catalogue);
  const fs::path folder = BackupFolder(file, settings);
  // Settling comes before listing, because an interrupted refresh may still have to be completed
  // or undone in a slot's file.
  try {
    FinishRefreshes(folder, file);
  } catch (const CatalogueError&) {
    // Listed as they are: the next backup says what stands in the way, and a check the rest.
  }
  return ListIn(folder, file);
}

// The time shown is the file's modification time, which Keep sets to the start of the backup.
std::string Describe(const BackupFile& backup) {
  return text::Message(QCoreApplication::translate("Backups", "%1 (копия от %2)"),
                       {Quoted(backup.file), LocalTime(backup.taken, "%d.%m.%Y %H:%M")});
}

// folder_ is computed from the other two members, so the class must declare it after them. Making
// the path absolute here keeps later calls independent of a change of working directory.
CatalogueBackup::CatalogueBackup(const fs::path& catalogue, const BackupSettings& settings)
    : catalogue_(fs::absolute(catalogue)),
      settings_(settings),
      folder_(BackupFolder(catalogue_, settings_)) {}

// The given time stands for the start of the run: it decides whether a copy is due and becomes the
// new copy's date.
BackupResult CatalogueBackup::MakeStartBackup(const PageProgress& progress,
                                              fs::file_time_type now) {
  if (!settings_.enabled || settings_.keep.empty()) return Off(settings_);
  // The ending keeps an unfinished copy out of ListIn, and being in the same folder lets it take
  // its slot by a plain rename.
  const fs::path fresh = SlotFile(folder_, catalogue_, "new").string() + ".part";
  try {
    // A result means the run is over, whether skipped, cancelled or refreshed in place. Nothing
    // means that a complete but unchecked copy waits in the fresh file for Keep.
    if (std::optional<BackupResult> skipped = CopyWhenChanged(fresh, progress, now)) {
      return *skipped;
    }
  } catch (const CatalogueError& error) {
    // A damaged catalogue is never copied over a sound backup.
    if (!IsDamage(error.Code())) throw;
    return Rejected(error.what());
  }
  return Keep(fresh, now);
}

// Tests run from cheapest to dearest: unchanged, not due, refresh in place, room, full copy. No
// backup folder is created until the first two have passed.
std::optional<BackupResult> CatalogueBackup::CopyWhenChanged(const fs::path& fresh,
                                                             const PageProgress& progress,
                                                             fs::file_time_type now) {
  const Database source = Database::OpenExisting(catalogue_);
  // Must precede the listing, so that the times compared below are those of settled copies.
  FinishRefreshes(folder_, catalogue_);
  const std::vector<BackupFile> backups = ListIn(folder_, catalogue_);
  // With the slack of 2 seconds, a change at second 0 and a copy dated second 1 means copying
  // again (2 < 1 fails), while a copy dated second 3 counts as up to date (2 < 3). The newest copy
  // of any slot is used, even an unkept one.
  if (!backups.empty() && LastChange(catalogue_) + kClockSlack < backups.front().taken) {
    return BackupResult{
        BackupOutcome::Unchanged,
        backups.front().file,
        text::Message(
            QCoreApplication::translate("Backups", "Каталог не менялся после резервной копии %1."),
            {Describe(backups.front())}),
        {}};
  }
  // MakeStartBackup has already turned away an empty list, so front() is valid.
  const BackupSlot first = settings_.keep.front();
  // Matters when Daily is not kept: with Weekly first, a copy 5 days old postpones the next one (5
  // < 7).
  if (const std::optional<BackupFile> last = Find(backups, first);
      last && now - last->taken < Age(first)) {
    return BackupResult{
        BackupOutcome::NotDue,
        last->file,
        text::Message(QCoreApplication::translate("Backups",
                                                  "Следующая резервная копия каталога будет "
                                                  "сделана не раньше %1: последняя, %2, моложе %3 "
                                                  "дней."),
                      {LocalTime(last->taken + Age(first), "%d.%m.%Y"), Describe(*last),
                       std::to_string(Age(first).count())}),
        {}};
  }
  CreatePrivateFolder(folder_);
  // Nothing returned here is no failure; it only means that the full copy below must do the work.
  if (std::optional<BackupResult> refreshed = Refresh(source, backups, progress, now)) {
    return refreshed;
  }
  // The older copies stay until the new one has been checked, so the folder needs room for one
  // whole copy more.
  if (auto refusal = LackOfRoom(folder_, source.SizeInBytes(),
                                text::Message(QCoreApplication::translate(
                                    "Backups", "Резервная копия каталога не сделана")),
                                KeepFree::SafeMargin)) {
    return BackupResult{BackupOutcome::NoRoom, {}, *refusal, {}};
  }
  // Only an interrupted run of ours leaves this name behind.
  RemoveDatabaseFile(fresh);
  if (!CopyDatabase(source, fresh, progress, cancelled_)) return Cancelled();
  return std::nullopt;
}

// Takes over the fresh file: it ends up in the first kept slot, or is removed when the check
// fails, is cancelled or the time cannot be set.
BackupResult CatalogueBackup::Keep(const fs::path& fresh, fs::file_time_type taken) {
  const IntegrityReport report = CheckIntegrity(fresh, &cancelled_);
  if (report.verdict != Verdict::Good) {
    RemoveDatabaseFile(fresh);
    if (report.verdict == Verdict::Cancelled) return Cancelled();
    return NotChecked(report);
  }
  std::error_code error;
  // Dated to the start, not the end, so that a change made while copying counts as newer than the
  // copy. It has to happen before Rotate, as later listings read the age from this time.
  fs::last_write_time(fresh, taken, error);
  if (error) {
    RemoveDatabaseFile(fresh);
    throw CatalogueError(text::Message(
        QCoreApplication::translate("Backups", "Не удалось записать время копии %1: %2"),
        {Quoted(fresh), error.message()}));
  }
  // Measured now because Rotate renames the file away from this path.
  const std::uintmax_t written = fs::file_size(fresh, error);
  const std::vector<fs::path> dropped = Rotate(folder_, catalogue_, settings_, fresh);
  // Follows the last rename and removal, so one sync covers them all.
  SyncFolder(folder_);
  return Made(SlotFile(folder_, catalogue_, SlotName(settings_.keep.front())), dropped, written);
}

// Brings the first slot's copy up to date in place instead of writing a whole new file. Returning
// nothing sends the caller to the full copy.
std::optional<BackupResult> CatalogueBackup::Refresh(const Database& source,
                                                     const std::vector<BackupFile>& backups,
                                                     const PageProgress& progress,
                                                     fs::file_time_type now) {
  const std::optional<BackupFile> last = Find(backups, settings_.keep.front());
  // Only a copy that would be overwritten anyway may be refreshed. One due to move up must keep
  // its old contents for the next slot.
  if (!last || Moving(backups, settings_.keep) > 0) return std::nullopt;
  // Past this many changed pages a new copy writes less than the log and its playing.
  const std::uint64_t limit = source.SizeInBytes() / 2;
  // Too little room for the log is not reported: the full copy makes its own check and gives the
  // refusal.
  if (LackOfRoom(folder_, limit, {}, KeepFree::SafeMargin)) return std::nullopt;
  const std::unique_ptr<CopyRefresh> refresh = CopyRefresh::Begin(source, last->file, limit);
  if (!refresh) return std::nullopt;
  switch (refresh->CopyFrom(source, progress, cancelled_)) {
    case CopyRefresh::Copied::Done:
      break;
    case CopyRefresh::Copied::Cancelled:
      return Cancelled();
    case CopyRefresh::Copied::TooLarge:
      return std::nullopt;
  }
  // Checks the image the refresh would produce while the slot's copy is not yet committed. A bad
  // or cancelled check therefore returns before Commit.
  const IntegrityReport report =
      CheckIntegrity([&refresh] { return refresh->OpenImage(); }, &cancelled_);
  if (report.verdict == Verdict::Cancelled) return Cancelled();
  if (report.verdict != Verdict::Good) return NotChecked(report);
  refresh->Commit(now);
  // No file was renamed on this route, so the listing from before the refresh is still exact.
  const std::vector<fs::path> dropped = DropUnkept(backups, settings_);
  SyncFolder(folder_);
  return Made(last->file, dropped, refresh->BytesWritten());
}

// Copies to a name of the caller's choosing, outside the rotation. False means cancelled; lack of
// room or a failed check throws, unlike in MakeStartBackup, which reports them as results.
bool CatalogueBackup::CopyTo(const fs::path& target, const PageProgress& progress) {
  const fs::path file = fs::absolute(target);
  std::error_code error;
  // A link counts as existing even when its target does not, so it is never replaced.
  if (fs::exists(fs::symlink_status(file, error))) {
    throw CatalogueError(
        text::Message(QCoreApplication::translate(
                          "Backups", "Файл %1 уже существует; копия поверх него не пишется"),
                      {Quoted(file)}));
  }
  const fs::path part = file.string() + ".part";
  {
    // Lives only in this block, so the catalogue is closed again before the possibly long check of
    // the copy.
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
  // The target name appears only after the check, so a file under it is a complete, checked copy.
  RenameFile(part, file);
  return true;
}

// The stamped name matches no slot's file name, so ListIn never sees this copy and rotation
// neither moves nor removes it. Nothing is returned on cancellation.
std::optional<fs::path> CatalogueBackup::CopyIntoBackups(const std::string& tag,
                                                         const PageProgress& progress) {
  CreatePrivateFolder(folder_);
  const fs::path copy = StampedName(folder_, catalogue_, tag);
  if (!CopyTo(copy, progress)) return std::nullopt;
  SyncFolder(folder_);
  return copy;
}

}  // namespace velmora::table

/*
 * Runs a catalogue's upkeep on one background thread, which the constructor starts and the
 * destructor stops and joins. Run takes the steps in order: check and backup for a file, then the
 * title order, then the search index; a damaged file ends it before either index is touched.
 * Results travel through Post to the object's own thread. A stop request sets a flag, cancels the
 * backup and interrupts the connection.
 */
#include "catalogue/CatalogueCare.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QMetaObject>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include "table/Integrity.h"
#include "table/ListOrder.h"
#include "table/PendingParts.h"
#include "table/SearchIndex.h"

namespace table = velmora::table;

namespace {

// The care reads the whole catalogue; the window and the user's other programs go first, for the
// processor and for the disk. Linux takes both per thread. Failing leaves the normal priority.
void YieldToEverythingElse() {
  const auto thread = static_cast<id_t>(gettid());
  setpriority(PRIO_PROCESS, thread, 19);
  constexpr int kWhoThread = 1;        // IOPRIO_WHO_PROCESS, a thread's id
  constexpr int kClassIdle = 3 << 13;  // IOPRIO_CLASS_IDLE << IOPRIO_CLASS_SHIFT
  syscall(SYS_ioprio_set, kWhoThread, thread, kClassIdle);
}

}  // namespace

CatalogueCare::CatalogueCare(const velmora::db::Connection& connection,
                             table::BackupSettings settings, QObject* parent)
    : QObject(parent),
      connection_(connection.OpenAnother()),
      catalogue_(connection_->File()),
      settings_(std::move(settings)),
      can_(connection.Can()) {
  // Started last, when the members that the worker reads have been set.
  worker_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
}

CatalogueCare::~CatalogueCare() {
  // The stop callback runs here, on the destroying thread; the join then keeps the members alive
  // until the worker has left Run.
  worker_.request_stop();
  worker_.join();
}

// The signal runs later, from the event loop of this object's thread, so callers capture values
// and not references to the worker's locals.
void CatalogueCare::Post(const std::function<void()>& signal) {
  QMetaObject::invokeMethod(this, signal, Qt::QueuedConnection);
}

void CatalogueCare::Run(const std::stop_token& stop) {
  YieldToEverythingElse();
  std::atomic<bool> cancel = false;
  std::optional<table::CatalogueBackup> backup;
  // Filled before the callback below is registered, since that callback reads backup from another
  // thread.
  if (can_.fileCare) backup.emplace(catalogue_, settings_);
  const std::stop_callback onStop(stop, [&] {
    cancel = true;
    if (backup) backup->Cancel();
    connection_->Interrupt();
  });
  try {
    if (backup && !CareForFile(stop, cancel, *backup)) return;
    if (stop.stop_requested()) return;
    if (!table::HasTitleOrder(*connection_)) {
      Post([this] { emit Progress(tr("Подготовка сортировки по названию…")); });
      table::AddTitleOrder(*connection_);
    }
    if (stop.stop_requested()) return;
    if (can_.ownSearchIndex) {
      table::SearchIndex(catalogue_)
          .Build(
              [this](table::SearchIndex::Progress step) {
                Post([this, step] {
                  emit Progress(
                      tr("Поисковый индекс: %1 из %2 статей").arg(step.done).arg(step.total));
                });
              },
              stop);
    }
    Post([this] { emit Progress(QString()); });
  } catch (const std::exception& error) {
    // An interrupted step may end in an exception too; after a stop request that is expected and
    // is not reported.
    if (stop.stop_requested()) return;
    const QString message = QString::fromStdString(error.what());
    Post([this, message] {
      emit Progress(QString());
      emit Notice(message);
    });
  }
}

bool CatalogueCare::CareForFile(const std::stop_token& stop, std::atomic<bool>& cancel,
                                table::CatalogueBackup& backup) {
  Post([this] { emit Progress(tr("Проверка каталога…")); });
  const table::IntegrityReport report = table::CheckIntegrity(catalogue_, &cancel);
  if (report.verdict == table::Verdict::Cancelled) return false;
  if (report.verdict == table::Verdict::Good) table::SweepPendingParts(catalogue_, stop);
  if (report.verdict == table::Verdict::Damaged) {
    QStringList findings;
    for (const std::string& finding : report.findings) {
      findings << QString::fromStdString(finding);
    }
    const auto good = table::NewestGoodBackup(catalogue_, &cancel, settings_);
    Post([this, findings, good] {
      emit Progress(QString());
      emit Damaged(findings, good);
    });
    return false;
  }
  const table::BackupResult made = backup.MakeStartBackup([this](int copied, int total) {
    // 25 of 200 gives 12 in whole numbers; a total of zero counts as done, which avoids dividing
    // by it.
    const int percent = total > 0 ? copied * 100 / total : 100;
    Post([this, percent] { emit Progress(tr("Резервная копия каталога: %1%").arg(percent)); });
  });
  const QString message = QString::fromStdString(made.message);
  // A rejected copy is put before the user, a skipped one or the removal of old copies gets a
  // quiet note, and other outcomes stay silent. In each case the indexes still follow.
  if (made.outcome == table::BackupOutcome::Rejected) {
    Post([this, message] { emit Notice(message); });
  } else if (made.outcome == table::BackupOutcome::Off ||
             made.outcome == table::BackupOutcome::NoRoom || !made.dropped.empty()) {
    Post([this, message] { emit Note(message); });
  }
  return true;
}

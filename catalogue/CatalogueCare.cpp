#include "catalogue/CatalogueCare.h"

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

CatalogueCare::CatalogueCare(const velmora::db::Connection& connection, QObject* parent)
    : QObject(parent),
      connection_(connection.OpenAnother()),
      catalogue_(connection_->File()),
      can_(connection.Can()) {
  worker_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
}

CatalogueCare::~CatalogueCare() {
  worker_.request_stop();
  worker_.join();
}

void CatalogueCare::Post(const std::function<void()>& signal) {
  QMetaObject::invokeMethod(this, signal, Qt::QueuedConnection);
}

void CatalogueCare::Run(const std::stop_token& stop) {
  std::atomic<bool> cancel = false;
  std::optional<table::CatalogueBackup> backup;
  if (can_.fileCare) backup.emplace(catalogue_);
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
    const auto good = table::NewestGoodBackup(catalogue_, &cancel);
    Post([this, findings, good] {
      emit Progress(QString());
      emit Damaged(findings, good);
    });
    return false;
  }
  const table::BackupResult made = backup.MakeStartBackup([this](int copied, int total) {
    const int percent = total > 0 ? copied * 100 / total : 100;
    Post([this, percent] { emit Progress(tr("Резервная копия каталога: %1%").arg(percent)); });
  });
  if (made.outcome == table::BackupOutcome::NoRoom ||
      made.outcome == table::BackupOutcome::Rejected) {
    const QString message = QString::fromStdString(made.message);
    Post([this, message] { emit Notice(message); });
  }
  return true;
}

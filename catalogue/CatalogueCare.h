#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "platform/engine/Connection.h"
#include "table/Backups.h"

// The care a catalogue gets after the window shows, on a worker of its own so that the window
// never waits: for a file the integrity check and the start-up backup when the catalogue changed;
// the index of the titles' order for a catalogue made before it (on a server too); the search
// index for a file that lacks it. What the worker finds reaches the window as signals, on the
// window's thread. Destroying it stops the worker, between steps or interrupting the one under
// way, and leaves every file and table as it was.
class CatalogueCare : public QObject {
  Q_OBJECT

 public:
  // Works on connections of its own to the catalogue of `connection`; backs up as the settings say.
  explicit CatalogueCare(const velmora::db::Connection& connection,
                         velmora::table::BackupSettings settings = {}, QObject* parent = nullptr);
  ~CatalogueCare() override;

 signals:
  // A line for the status bar; empty when the work is done.
  void Progress(const QString& text);
  // Something the user should read (a backup rejected, a failure of the care itself).
  void Notice(const QString& text);
  // A line to keep in the status bar once the work is done: a backup skipped for the settings
  // or for room, copies the settings no longer keep removed.
  void Note(const QString& text);
  // The check found the catalogue damaged; the newest backup that passes, if any.
  void Damaged(const QStringList& findings,
               const std::optional<velmora::table::BackupFile>& backup);

 private:
  void Run(const std::stop_token& stop);
  // The file's own care; false when the catalogue is damaged or the care was stopped.
  bool CareForFile(const std::stop_token& stop, std::atomic<bool>& cancel,
                   velmora::table::CatalogueBackup& backup);
  void Post(const std::function<void()>& signal);

  std::unique_ptr<velmora::db::Connection> connection_;
  std::filesystem::path catalogue_;
  velmora::table::BackupSettings settings_;
  velmora::db::Features can_;
  std::jthread worker_;
};

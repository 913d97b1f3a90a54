#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <thread>

#include "table/Backups.h"

// The care a catalogue gets after the window shows, on a worker of its own so that the window
// never waits: the integrity check, the start-up backup when the catalogue changed, and the
// search index for a catalogue that lacks it. What the worker finds reaches the window as
// signals, on the window's thread. Destroying it stops the worker between steps and leaves
// every file as it was.
class CatalogueCare : public QObject {
  Q_OBJECT

 public:
  // Backs up as the settings say.
  explicit CatalogueCare(std::filesystem::path catalogue,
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
  void Post(const std::function<void()>& signal);

  std::filesystem::path catalogue_;
  velmora::table::BackupSettings settings_;
  std::jthread worker_;
};

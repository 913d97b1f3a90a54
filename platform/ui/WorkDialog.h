#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <cstdint>

#include "platform/engine/Waiting.h"
#include "platform/work/Progress.h"

namespace velmora::ui {

// Whether a widget is being painted: the event loop may not turn then (a widget would be painted
// inside its own painting), so a wait that comes up there is given up instead of shown.
bool Painting();

// The window of long work done on the GUI thread in pieces: a modal progress dialog that moves
// by bytes, counts files, names the current file and offers "Отмена", with the wait cursor while
// it lives. Between pieces it lets the event loop turn, so every window keeps repainting, while
// its modality keeps the user from starting anything else; until it shows, the user's input
// waits. While it lives it is also told when the database keeps this thread waiting: it then
// says so, goes on turning the event loop, and its "Отмена" stops the statement (one that waits
// while a widget is painted is stopped at once).
class WorkDialog final : public work::Progress, public db::WaitObserver {
 public:
  WorkDialog(QWidget* parent, const QString& caption);
  ~WorkDialog() override;
  WorkDialog(const WorkDialog&) = delete;
  WorkDialog& operator=(const WorkDialog&) = delete;

  void SetMaximum(int maximum) override;
  void SetPosition(int position) override;
  void SetByteTotal(std::uint64_t total) override;
  void AddBytes(std::uint64_t bytes) override;
  void SetCurrent(std::string_view name) override;
  bool Cancelled() override;
  // What the positions count, with %1 for those done and %2 for all ("Файлов: %1 из %2").
  void SetCountText(const QString& text) { countText_ = text; }

  bool Waiting(const std::string& database) override;
  void WaitEnded() override;

  // The dialog itself, for tests.
  QProgressDialog& Dialog() const { return *dialog_; }

 private:
  void Turn(bool now = false);

  QPointer<QProgressDialog> dialog_;
  QElapsedTimer sinceTurn_;
  std::uint64_t byteTotal_ = 0;
  std::uint64_t bytesDone_ = 0;
  int files_ = 0;
  int filesDone_ = 0;
  QString current_;
  QString waitingFor_;
  db::WaitObserverScope waits_{this};
  QString countText_;
};

}  // namespace velmora::ui

/*
 * Keeps the reported files, bytes, name and wait in fields, from which Turn rebuilds the label and
 * the bar before it runs the event loop. Turn does nothing if called again within 40 ms, unless
 * `now` is set, so callers may report as often as they like. Cancelled turns the loop before it
 * reads the button, which is how a click gets through while the thread is busy; Waiting ends in
 * the same call and returns false to stop the statement.
 */
#include "platform/ui/WorkDialog.h"

#include <QApplication>
#include <QFile>
#include <algorithm>

#include "platform/text/Sizes.h"

namespace velmora::ui {
namespace {

// The event loop turns at least this often while work goes on.
constexpr qint64 kTurnMilliseconds = 40;
constexpr int kBarSteps = 1000;

}  // namespace

bool Painting() {
  const QWidgetList widgets = QApplication::allWidgets();
  return std::any_of(widgets.begin(), widgets.end(), [](const QWidget* widget) {
    return widget->testAttribute(Qt::WA_WState_InPaintEvent);
  });
}

WorkDialog::WorkDialog(QWidget* parent, const QString& caption)
    : dialog_(new QProgressDialog(parent)) {
  dialog_->setWindowTitle(caption);
  dialog_->setWindowModality(Qt::ApplicationModal);
  dialog_->setCancelButtonText(QCoreApplication::translate("WorkDialog", "Отмена"));
  // Otherwise the dialog would reset and hide itself on reaching the maximum, though more work may
  // still be reported.
  dialog_->setAutoReset(false);
  dialog_->setAutoClose(false);
  dialog_->setRange(0, kBarSteps);
  dialog_->setMinimumDuration(300);
  dialog_->setMinimumWidth(460);
  dialog_->setValue(0);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  sinceTurn_.start();
}

WorkDialog::~WorkDialog() {
  QApplication::restoreOverrideCursor();
  // The parent may have deleted the dialog already; the QPointer is then null and the delete does
  // nothing. The other methods check for null for the same reason.
  delete dialog_.data();
}

void WorkDialog::SetMaximum(int maximum) {
  files_ = maximum;
  Turn();
}

void WorkDialog::SetPosition(int position) {
  filesDone_ = position;
  Turn();
}

void WorkDialog::SetByteTotal(std::uint64_t total) {
  byteTotal_ = total;
  bytesDone_ = 0;
  // A new total starts the count again, so the label and bar are redrawn at once.
  Turn(true);
}

void WorkDialog::AddBytes(std::uint64_t bytes) {
  bytesDone_ += bytes;
  Turn();
}

void WorkDialog::SetCurrent(std::string_view name) {
  current_ = QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
  Turn();
}

bool WorkDialog::Cancelled() {
  Turn();
  return dialog_ != nullptr && dialog_->wasCanceled();
}

bool WorkDialog::Waiting(const std::string& database) {
  if (Painting()) return false;
  // An empty text marks the first notice of a wait; later notices only turn the loop and look at
  // the button until WaitEnded clears it.
  if (waitingFor_.isEmpty()) {
    waitingFor_ = QCoreApplication::translate("WorkDialog", "Ожидание ответа сервера каталога %1…")
                      .arg(QString::fromStdString(database));
    // Nothing to count while only waiting: the bar just shows that something goes on.
    if (dialog_ != nullptr && files_ == 0 && byteTotal_ == 0) dialog_->setRange(0, 0);
    Turn(true);
  }
  return !Cancelled();
}

void WorkDialog::WaitEnded() {
  waitingFor_.clear();
  // A maximum of 0 is the busy bar set by Waiting; the normal range has to return before Turn sets
  // values again.
  if (dialog_ != nullptr && dialog_->maximum() == 0) dialog_->setRange(0, kBarSteps);
}

void WorkDialog::Turn(bool now) {
  if (dialog_ == nullptr || (!now && sinceTurn_.elapsed() < kTurnMilliseconds)) return;
  sinceTurn_.restart();
  QString label;
  for (const QString& line : {current_, waitingFor_}) {
    if (!line.isEmpty()) label += line + u'\n';
  }
  if (files_ > 0) {
    label += (countText_.isEmpty() ? QCoreApplication::translate("WorkDialog", "Файлов: %1 из %2")
                                   : countText_)
                 .arg(filesDone_)
                 .arg(files_);
  }
  if (byteTotal_ > 0) {
    if (files_ > 0) label += QStringLiteral(", ");
    label += QCoreApplication::translate("WorkDialog", "%1 из %2", "bytes done of all")
                 .arg(text::HumanSize(bytesDone_), text::HumanSize(byteTotal_));
  }
  dialog_->setLabelText(label);
  // Bytes decide the bar when a total is known, files otherwise: 3 of 4 files give 0.75 and a
  // value of 750. The std::min holds the bar at its end if more bytes are added than were
  // announced.
  const double share = byteTotal_ > 0 ? static_cast<double>(bytesDone_) / byteTotal_
                       : files_ > 0   ? static_cast<double>(filesDone_) / files_
                                      : 0.0;
  if (dialog_->maximum() > 0) dialog_->setValue(static_cast<int>(std::min(1.0, share) * kBarSteps));
  // Input that came before the dialog could keep it from the other windows waits until it shows.
  QCoreApplication::processEvents(dialog_->isVisible() ? QEventLoop::AllEvents
                                                       : QEventLoop::ExcludeUserInputEvents);
}

}  // namespace velmora::ui

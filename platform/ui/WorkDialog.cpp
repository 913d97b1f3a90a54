#include "platform/ui/WorkDialog.h"

#include <QApplication>
#include <QFile>

#include "platform/text/Sizes.h"

namespace velmora::ui {
namespace {

// The event loop turns at least this often while work goes on.
constexpr qint64 kTurnMilliseconds = 40;
constexpr int kBarSteps = 1000;

}  // namespace

WorkDialog::WorkDialog(QWidget* parent, const QString& caption)
    : dialog_(new QProgressDialog(parent)) {
  dialog_->setWindowTitle(caption);
  dialog_->setWindowModality(Qt::ApplicationModal);
  dialog_->setCancelButtonText(QCoreApplication::translate("WorkDialog", "Отмена"));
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

void WorkDialog::Turn(bool now) {
  if (dialog_ == nullptr || (!now && sinceTurn_.elapsed() < kTurnMilliseconds)) return;
  sinceTurn_.restart();
  QString label = current_.isEmpty() ? QString() : current_ + u'\n';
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
  const double share = byteTotal_ > 0 ? static_cast<double>(bytesDone_) / byteTotal_
                       : files_ > 0   ? static_cast<double>(filesDone_) / files_
                                      : 0.0;
  dialog_->setValue(static_cast<int>(std::min(1.0, share) * kBarSteps));
  QCoreApplication::processEvents();
}

}  // namespace velmora::ui

/*
 * Lets the user walk the file system through a list of directories and a selector of mounted
 * volumes, each able to move the other. Every move of the list goes through SetDirectory, which
 * settles on an existing directory, refills the list, brings the linked label and selector into
 * line and only then announces a change. A drive picked in the selector arrives there through
 * DriveChanged. The label and selector are borrowed pointers used at each refill, so they must
 * live as long as the list can be refilled.
 */
#include "platform/ui/DirectoryList.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>

namespace velmora::ui {

namespace {

constexpr int PathRole = Qt::UserRole;

// The root goes in before the loop, so it stays first whatever the sort order and its own volume
// is dropped as a duplicate. SetDriveFor needs it at index 0 as the fallback.
QStringList VolumeRoots() {
  QStringList roots{QDir::rootPath()};
  QStringList others;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    const QString root = QDir::cleanPath(volume.rootPath());
    if (volume.isValid() && volume.isReady() && !roots.contains(root) && !others.contains(root)) {
      others.append(root);
    }
  }
  others.sort();
  return roots + others;
}

// True when `directory` is `root` or lies below it (whole components only).
bool IsUnder(const QString& directory, const QString& root) {
  // The root already ends in a slash, and adding another would match nothing. Elsewhere the slash
  // keeps "/mnt/ab" from counting as below "/mnt/a".
  if (root == QDir::rootPath()) return directory.startsWith(root);
  return directory == root || directory.startsWith(root + QLatin1Char('/'));
}

// The nearest existing directory at or above `directory`, absolute and clean.
QString ExistingDirectory(const QString& directory) {
  QString path = QDir::cleanPath(QDir(directory).absolutePath());
  while (!QFileInfo(path).isDir() && path != QDir::rootPath()) {
    path = QDir::cleanPath(path + QStringLiteral("/.."));
  }
  return path;
}

// The directories from the root down to `directory`, each as a full path.
QStringList Chain(const QString& directory) {
  // "/usr/lib" gives "/", "/usr", "/usr/lib"; "/" gives itself alone, because empty parts are
  // skipped.
  QStringList chain{QDir::rootPath()};
  QString path;
  for (const QString& part : directory.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    path += QLatin1Char('/') + part;
    chain.append(path);
  }
  return chain;
}

QString Indent(qsizetype level) {
  return QString(level * 2, QLatin1Char(' '));
}

}  // namespace

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
  addItems(VolumeRoots());
  connect(this, &QComboBox::currentIndexChanged, this,
          [this](int index) { emit DriveChanged(itemText(index)); });
}

QString DriveComboBox::Drive() const {
  return currentText();
}

void DriveComboBox::SetDriveFor(const QString& directory) {
  int best = 0;
  for (int index = 0; index < count(); ++index) {
    const QString root = itemText(index);
    // With roots "/" and "/mnt/usb", "/mnt/usb/a" lies under both and the longer one wins.
    if (IsUnder(directory, root) && root.size() > itemText(best).size()) best = index;
  }
  // Following the list must not send the list back to the drive's root.
  const QSignalBlocker blocker(this);
  setCurrentIndex(best);
}

DirectoryListBox::DirectoryListBox(QWidget* parent)
    : QListWidget(parent), directory_(ExistingDirectory(QDir::currentPath())) {
  connect(this, &QListWidget::itemActivated, this, [this](const QListWidgetItem* item) {
    // Refilling deletes the item the view is still handling, so it waits for the event loop.
    const QString path = item->data(PathRole).toString();
    QMetaObject::invokeMethod(
        this, [this, path] { SetDirectory(path); }, Qt::QueuedConnection);
  });
  Fill();
}

QString DirectoryListBox::Directory() const {
  return directory_;
}

void DirectoryListBox::SetDirectory(const QString& directory) {
  const QString chosen = ExistingDirectory(directory);
  // Compared before directory_ is overwritten. The refill happens even without a change, so
  // activating the current directory reads its subdirectories again.
  const bool changed = chosen != directory_;
  directory_ = chosen;
  Fill();
  if (changed) emit DirectoryChanged(directory_);
}

void DirectoryListBox::SetDirLabel(QLabel* label) {
  label_ = label;
  if (label_) label_->setText(directory_);
}

void DirectoryListBox::SetDrive(DriveComboBox* drive) {
  drive_ = drive;
  if (!drive_) return;
  connect(drive_, &DriveComboBox::DriveChanged, this, &DirectoryListBox::SetDirectory);
  drive_->SetDriveFor(directory_);
}

void DirectoryListBox::Fill() {
  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  const QStringList chain = Chain(directory_);
  for (qsizetype level = 0; level < chain.size(); ++level) {
    const QString& path = chain[level];
    // The root has an empty file name, so it is shown by its path.
    const QString name = level == 0 ? path : QFileInfo(path).fileName();
    auto* item = new QListWidgetItem(open, Indent(level) + name, this);
    item->setData(PathRole, path);
  }
  // The last item of the chain is the current directory: row 2 for "/usr/lib". The subdirectories
  // follow it, indented one level deeper.
  setCurrentRow(static_cast<int>(chain.size() - 1));
  const QDir current(directory_);
  const QStringList subdirectories =
      current.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  for (const QString& name : subdirectories) {
    auto* item = new QListWidgetItem(closed, Indent(chain.size()) + name, this);
    item->setData(PathRole, current.filePath(name));
  }
  if (label_) label_->setText(directory_);
  if (drive_) drive_->SetDriveFor(directory_);
}

}  // namespace velmora::ui

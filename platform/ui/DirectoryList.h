#pragma once

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QString>

namespace velmora::ui {

// Drive selector (`TDriveComboBox`): the roots of the mounted volumes ("/" first).
class DriveComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit DriveComboBox(QWidget* parent = nullptr);
  QString Drive() const;
  // Selects the volume root that holds `directory` (the longest matching root).
  void SetDriveFor(const QString& directory);

 signals:
  void DriveChanged(const QString& root);
};

// Directory list (`TDirectoryListBox`): the chain from the root down to the current directory,
// then its subdirectories; a double click (or Enter) on an item makes it current. The path label
// always shows the current directory.
class DirectoryListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit DirectoryListBox(QWidget* parent = nullptr);
  // Absolute native path without a trailing separator, except the root "/" itself.
  QString Directory() const;
  void SetDirectory(const QString& directory);
  void SetDirLabel(QLabel* label);
  // Links a drive selector: choosing a drive moves the list to that drive's root.
  void SetDrive(DriveComboBox* drive);

 signals:
  void DirectoryChanged(const QString& directory);

 private:
  void Fill();
  QString directory_;
  QLabel* label_ = nullptr;
  DriveComboBox* drive_ = nullptr;
};

}  // namespace velmora::ui

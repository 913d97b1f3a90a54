#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "catalogue/Forms.h"
#include "platform/ui/DirectoryList.h"

// The directory picker of the attach-files dialog ("Указать директорию"). It starts in the
// working directory and keeps its drive and directory between uses.
class TForm4 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm4(Forms& forms, QWidget* parent = nullptr);

  velmora::ui::DriveComboBox* DriveComboBox1;
  velmora::ui::DirectoryListBox* DirectoryListBox1;
  QLabel* Label1;
  QPushButton* Button1;
  QPushButton* Button2;

  void Button1Click();  // add this directory
  void Button2Click();  // cancel

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Forms& forms_;
  bool placed_ = false;
};

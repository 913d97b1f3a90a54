#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <optional>
#include <string>

#include "platform/ui/DirectoryList.h"
#include "platform/ui/Widgets.h"

// The directory picker of the attach-files dialog ("Указать директорию"). It starts in the
// working directory and keeps its drive and directory between uses.
class TForm4 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm4(QWidget* parent = nullptr);

  velmora::ui::DriveComboBox* DriveComboBox1;
  velmora::ui::DirectoryListBox* DirectoryListBox1;
  QLabel* Label1;
  QPushButton* Button1;
  QPushButton* Button2;

  // Shows the picker modally; the chosen directory as a native source (ending in '/'), or
  // nothing when the user cancels.
  std::optional<std::string> Execute();

  void Button1Click();  // add this directory
  void Button2Click();  // cancel

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::optional<std::string> chosen_;
  velmora::ui::FirstShowCentring centring_;
};

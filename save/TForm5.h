#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <string>
#include <vector>

#include "platform/ui/DirectoryList.h"

namespace velmora::table {
class CurrentArticle;
}

// The save-to-disk dialog ("Указать директорию"): writes the current article's text and its
// attached files into a chosen directory, then reports what it did.
class TForm5 : public QDialog {
  Q_OBJECT

 public:
  // Saves `article`: its title, text and package as the article window shows them.
  explicit TForm5(const velmora::table::CurrentArticle& article, QWidget* parent = nullptr);

  QPushButton* Button1;
  QLabel* Label1;
  QPushButton* Button2;
  velmora::ui::DirectoryListBox* DirectoryListBox1;
  velmora::ui::DriveComboBox* DriveComboBox1;

  void Button1Click();  // save
  void Button2Click();  // cancel

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void ConnectHandlers();

  const velmora::table::CurrentArticle& article_;
};

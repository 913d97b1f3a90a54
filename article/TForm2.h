#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QToolButton>

#include "article/FindDialog.h"
#include "catalogue/Forms.h"
#include "platform/ui/DBControls.h"

// The article window: the title, text and attached file names of the current article, for
// reading or for editing. The caption alone tells the two modes apart.
class TForm2 : public QDialog {
  Q_OBJECT

 public:
  // The caption that marks edit mode; closing with it posts the current article.
  static const QString EditCaption;

  // Binds the fields to `DataSource1` of the catalogue window, which must already exist.
  explicit TForm2(Forms& forms, QWidget* parent = nullptr);

  QLabel* Label2;
  velmora::ui::DBEdit* DBEdit1;
  QLabel* Label3;
  QToolButton* SpeedButton1;
  QToolButton* SpeedButton2;
  QToolButton* SpeedButton3;
  velmora::ui::DBMemo* DBMemo1;
  QToolButton* SpeedButton4;
  QToolButton* SpeedButton5;
  QLabel* Label4;
  velmora::ui::DBMemo* DBMemo2;
  QPushButton* Button1;
  QPushButton* Button2;
  velmora::article::FindDialog* FindDialog1;

  void SpeedButton1Click();  // font
  void SpeedButton2Click();  // background
  void SpeedButton3Click();  // find
  void FindDialog1Find();
  void Button1Click();  // attach files
  void Button2Click();  // save to disk
  // Posts the current article when the window is in edit mode; throws when the post fails.
  void FormClose();

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void ConnectHandlers();

  Forms& forms_;
  QFont lastFont_;
  QColor lastColor_;
  bool placed_ = false;
};

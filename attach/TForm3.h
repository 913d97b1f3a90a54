#pragma once

#include <QDialog>
#include <QListWidget>

#include "catalogue/Forms.h"

// The attach-files dialog ("Засунуть В базу").
class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(Forms& forms, QWidget* parent = nullptr);

  QListWidget* ListBox1;

  // Preview rebuild (the hidden "Go" button).
  void Button6Click();

 private:
  Forms& forms_;
};

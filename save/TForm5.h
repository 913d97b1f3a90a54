#pragma once

#include <QDialog>

#include "catalogue/Forms.h"

// The save-to-disk dialog ("Указать директорию").
class TForm5 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm5(Forms& forms, QWidget* parent = nullptr);

 private:
  Forms& forms_;
};

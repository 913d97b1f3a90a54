#pragma once

#include <QDialog>

#include "catalogue/Forms.h"

// The directory picker of the attach-files dialog ("Указать директорию").
class TForm4 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm4(Forms& forms, QWidget* parent = nullptr);

 private:
  Forms& forms_;
};

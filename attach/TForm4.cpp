#include "attach/TForm4.h"

TForm4::TForm4(Forms& forms, QWidget* parent) : QDialog(parent), forms_(forms) {
  setObjectName("Form4");
  setWindowTitle(QStringLiteral("Указать директорию"));
}

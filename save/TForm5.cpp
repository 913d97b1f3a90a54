#include "save/TForm5.h"

TForm5::TForm5(Forms& forms, QWidget* parent) : QDialog(parent), forms_(forms) {
  setObjectName("Form5");
  setWindowTitle(QStringLiteral("Указать директорию"));
}

#include "attach/TForm3.h"

TForm3::TForm3(Forms& forms, QWidget* parent)
    : QDialog(parent), ListBox1(new QListWidget(this)), forms_(forms) {
  setObjectName("Form3");
  setWindowTitle(QStringLiteral("Засунуть В базу"));
  ListBox1->setObjectName("ListBox1");
}

void TForm3::Button6Click() {}

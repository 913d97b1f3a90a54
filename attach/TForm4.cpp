#include "attach/TForm4.h"

#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

#include "attach/TForm3.h"
#include "platform/ui/Guarded.h"

using velmora::ui::Guarded;

namespace {

template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

TForm4::TForm4(Forms& forms, QWidget* parent)
    : QDialog(parent),
      DriveComboBox1(Named(new velmora::ui::DriveComboBox(this), "DriveComboBox1")),
      DirectoryListBox1(Named(new velmora::ui::DirectoryListBox(this), "DirectoryListBox1")),
      Label1(Named(new QLabel(this), "Label1")),
      Button1(Named(new QPushButton(QStringLiteral("Добавить эту директорию"), this), "Button1")),
      Button2(Named(new QPushButton(QStringLiteral("Отмена"), this), "Button2")),
      forms_(forms) {
  setObjectName("Form4");
  setWindowTitle(QStringLiteral("Указать директорию"));
  setModal(true);

  DirectoryListBox1->SetDirLabel(Label1);
  DirectoryListBox1->SetDrive(DriveComboBox1);
  Label1->setWordWrap(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(DriveComboBox1);
  layout->addWidget(DirectoryListBox1, 1);
  layout->addWidget(Label1);
  layout->addLayout(buttons);
  setFixedSize(360, 420);

  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
  connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
}

void TForm4::Button1Click() {
  // A directory source ends in one separator; the root "/" thus becomes "//".
  forms_.Form3->AddSources({QFile::encodeName(DirectoryListBox1->Directory()).toStdString() + '/'});
  accept();
}

void TForm4::Button2Click() {
  reject();
}

void TForm4::showEvent(QShowEvent* event) {
  if (!placed_) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      move(screen->availableGeometry().center() - rect().center());
    }
    placed_ = true;
  }
  QDialog::showEvent(event);
}

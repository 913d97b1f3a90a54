/*
 * Builds the directory picker and turns the folder shown in its list into a source string. Execute
 * clears chosen_, runs the modal loop and hands over what Button1Click stored there. Closing the
 * dialog in another way leaves chosen_ empty, so the caller gets nullopt and needs no look at the
 * dialog's result code.
 */
#include "attach/TForm4.h"

#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

#include "platform/ui/Guarded.h"

using velmora::ui::Guarded;
using velmora::ui::Named;

TForm4::TForm4(QWidget* parent)
    : QDialog(parent),
      DriveComboBox1(Named(new velmora::ui::DriveComboBox(this), "DriveComboBox1")),
      DirectoryListBox1(Named(new velmora::ui::DirectoryListBox(this), "DirectoryListBox1")),
      Label1(Named(new QLabel(this), "Label1")),
      Button1(Named(new QPushButton(tr("Добавить эту директорию"), this), "Button1")),
      Button2(Named(new QPushButton(tr("Отмена"), this), "Button2")) {
  setObjectName("Form4");
  setWindowTitle(tr("Указать директорию"));
  setModal(true);

  DirectoryListBox1->SetDirLabel(Label1);
  DirectoryListBox1->SetDrive(DriveComboBox1);
  Label1->setWordWrap(true);
  // A push button in a QDialog is auto-default unless told otherwise, and Enter could then press
  // it even while another control has the focus.
  for (QPushButton* button : {Button1, Button2}) button->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(DriveComboBox1);
  layout->addWidget(DirectoryListBox1, 1);
  layout->addWidget(Label1);
  layout->addLayout(buttons);
  setFixedSize(velmora::ui::FitOnScreen(*this, QSize(360, 420)));

  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
  connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
}

std::optional<std::string> TForm4::Execute() {
  chosen_.reset();
  exec();
  // The exchange also empties chosen_, so no old path stays behind in the picker between uses.
  return std::exchange(chosen_, std::nullopt);
}

void TForm4::Button1Click() {
  // A directory source ends in one separator; the root "/" thus becomes "//".
  chosen_ = QFile::encodeName(DirectoryListBox1->Directory()).toStdString() + '/';
  accept();
}

void TForm4::Button2Click() {
  reject();
}

void TForm4::showEvent(QShowEvent* event) {
  centring_.OnShow(*this);
  QDialog::showEvent(event);
  // Enter must not add the starting folder unasked: the list has the focus, not the button.
  DirectoryListBox1->setFocus();
}

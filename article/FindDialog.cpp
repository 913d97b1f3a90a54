/*
 * Builds a small find window that does no searching itself: a click on its button is passed on as
 * the Find signal, and the receiver then reads the text to look for.
 */
#include "article/FindDialog.h"

#include <QHBoxLayout>
#include <QLabel>

namespace velmora::article {

FindDialog::FindDialog(QWidget* parent)
    : QDialog(parent), FindEdit(new QLineEdit(this)), FindNextButton(new QPushButton(this)) {
  setObjectName("FindDialog1");
  setWindowTitle(tr("Найти"));
  setModal(false);

  auto* label = new QLabel(tr("&Образец:"), this);
  label->setBuddy(FindEdit);
  FindEdit->setObjectName("FindEdit");
  FindEdit->setMaxLength(MaxFindTextLength);
  FindEdit->setMinimumWidth(220);
  FindNextButton->setObjectName("FindNextButton");
  FindNextButton->setText(tr("Найти &далее"));
  // As the default button it also answers Enter pressed in the text field.
  FindNextButton->setDefault(true);
  FindNextButton->setAutoDefault(true);

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(FindEdit, 1);
  layout->addWidget(FindNextButton);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(FindNextButton, &QPushButton::clicked, this, &FindDialog::Find);
}

void FindDialog::Execute() {
  show();
  raise();
  activateWindow();
  FindEdit->setFocus();
}

}  // namespace velmora::article

#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

namespace velmora::article {

// Modeless find dialog (`TFindDialog`) offering only the search text and Find Next.
class FindDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int MaxFindTextLength = 255;

  explicit FindDialog(QWidget* parent = nullptr);

  QString FindText() const { return FindEdit->text(); }
  void SetFindText(const QString& text) { FindEdit->setText(text); }
  // Shows the dialog, or brings it to the front when it is already open.
  void Execute();

  QLineEdit* FindEdit;
  QPushButton* FindNextButton;

 signals:
  // Find Next was pressed (`OnFind`).
  void Find();
};

}  // namespace velmora::article

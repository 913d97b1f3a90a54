#pragma once

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "attach/ProgressBar.h"
#include "attach/TForm4.h"
#include "platform/ui/Widgets.h"

namespace velmora::table {
class CurrentArticle;
}
namespace velmora::package {
struct PackageEntries;
}

// The attach-files dialog ("Засунуть В базу"): the files and directory trees to attach to the
// article being edited, the names they will be stored under, and "Готово", which stores the
// package and the name list in the article's row.
class TForm3 : public QDialog {
  Q_OBJECT

 public:
  // Works on `article`, whose row the article window keeps in edit state while this shows.
  explicit TForm3(velmora::table::CurrentArticle& article, QWidget* parent = nullptr);
  ~TForm3() override;

  TForm4& Form4() const { return *Form4_; }

  QLabel* Label1;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button5;
  // Sources as native paths (a directory ends in '/'); each item keeps the path's bytes under
  // Qt::UserRole. An item without them is read from its text.
  QListWidget* ListBox1;
  QLabel* Label2;
  QListWidget* ListBox2;
  QLabel* Label3;
  QLabel* Label4;
  // The size of the package the preview makes.
  QLabel* Label5;
  velmora::attach::ProgressBar* ProgressBar1;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* Button6;

  void Button1Click();  // add files
  void Button2Click();  // add a directory
  void Button5Click();  // remove the selected sources
  void ListBox1KeyUp(int key, Qt::KeyboardModifiers shift);
  // Preview rebuild (the hidden "Go" button).
  void Button6Click();
  void Button3Click();  // done
  void Button4Click();  // cancel

  // The sources as listed, in the list's order.
  std::vector<std::string> Sources() const;
  // Adds sources (native paths, a directory ending in '/') in their sorted place.
  void AddSources(const std::vector<std::string>& sources);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void ConnectHandlers();
  void ShowSources(const std::vector<std::string>& sources);
  void ShowPreview(const velmora::package::PackageEntries& entries);
  // Sources may be added unless they hold a file no package can hold; that one is named.
  bool Admissible(const std::vector<std::string>& sources);
  QString ConfirmationText() const;

  velmora::table::CurrentArticle& article_;
  velmora::ui::FirstShowCentring centring_;
  // Made last, so that the windows keep their creation order.
  std::unique_ptr<TForm4> Form4_;
};

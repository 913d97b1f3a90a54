#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <functional>
#include <memory>

#include "article/FindDialog.h"
#include "platform/engine/EngineError.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Widgets.h"
#include "platform/work/Progress.h"

class TForm3;
class TForm5;

namespace velmora::table {
class CurrentArticle;
}
namespace velmora::catalogue {
class AttachedFiles;
}

// The article window: the title, text and attached file names of the current article, for
// reading or for editing. The caption alone tells the two modes apart.
class TForm2 : public QDialog {
  Q_OBJECT

 public:
  // The caption that marks edit mode, in the interface language; closing with it posts the
  // current article.
  static QString EditCaption();

  // Binds the fields to the current article's data source, then makes the attach-files and the
  // save-to-disk dialogs it opens.
  explicit TForm2(velmora::table::CurrentArticle& article, QWidget* parent = nullptr);
  ~TForm2() override;

  TForm3& Form3() const { return *Form3_; }
  TForm5& Form5() const { return *Form5_; }
  // The actions on the list of attached file names.
  velmora::catalogue::AttachedFiles& AttachedFiles() const { return *attachedFiles_; }

  QLabel* Label2;
  velmora::ui::DBEdit* DBEdit1;
  QLabel* Label3;
  QToolButton* SpeedButton1;
  QToolButton* SpeedButton2;
  QToolButton* SpeedButton3;
  velmora::ui::DBMemo* DBMemo1;
  QToolButton* SpeedButton4;
  QToolButton* SpeedButton5;
  QLabel* Label4;
  velmora::ui::DBMemo* DBMemo2;
  QPushButton* Button1;
  QPushButton* Button2;
  // A strip above the title, hidden until the window has something to tell: a post that was
  // refused (with "Отбросить изменения", so that the window can always be closed), or where a
  // dropped version went.
  QFrame* Panel1;
  QLabel* Label5;
  QPushButton* Button3;
  velmora::article::FindDialog* FindDialog1;

  void SpeedButton1Click();  // font
  void SpeedButton2Click();  // background
  void SpeedButton3Click();  // find
  void FindDialog1Find();
  void Button1Click();  // attach files
  void Button2Click();  // save to disk
  void Button3Click();  // drop the change and close
  // Posts the current article when the window is in edit mode; throws when the post fails.
  // False when the window must stay open (the user chose to go on editing after a conflict).
  bool FormClose();

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool PostEdits();
  bool ResolveConflict(const velmora::db::RowConflict& conflict);
  void Notify(const QString& text, bool offerDrop);
  // Runs a post behind a progress window; false when the user cancelled it.
  bool Store(const std::function<void(velmora::work::Progress&)>& post);
  void BuildLayout();
  void BuildNoticeStrip();
  void ConnectHandlers();
  void AddShortcuts();

  velmora::table::CurrentArticle& article_;
  QFont lastFont_;
  QColor lastColor_;
  velmora::ui::FirstShowCentring centring_;
  std::unique_ptr<TForm3> Form3_;
  std::unique_ptr<TForm5> Form5_;
  velmora::catalogue::AttachedFiles* attachedFiles_;
};

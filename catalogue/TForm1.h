#pragma once

#include <QAction>
#include <QChar>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/engine/Command.h"
#include "platform/engine/Connection.h"
#include "platform/engine/DataSource.h"
#include "platform/engine/Query.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/WaitWindow.h"
#include "table/ArticleTable.h"
#include "table/Backups.h"
#include "table/CatalogueOpening.h"
#include "table/CurrentArticle.h"
#include "table/ListOrder.h"

class CatalogueCare;
class TForm2;

// The catalogue window: the live articles and the recycle bin on two tabs, the search panel,
// and every database component of Velmora. The current row of ADOQuery1 is the current article
// of the whole program.
class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // Works on the catalogue `catalogue`, a file or a server's database (opened by OpenCatalogue,
  // or else when the window first shows), then makes the article window, which binds to this
  // window's live list. `missingFile` says whether a catalogue file that does not exist is
  // offered or made at once.
  explicit TForm1(std::filesystem::path catalogue = velmora::table::kDatabaseFile,
                  velmora::table::MissingFile missingFile = velmora::table::MissingFile::Offer,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  TForm2& Form2() const { return *Form2_; }

  // Offers a file of the Windows version its import, then opens the catalogue with the user's
  // answers (velmora::table::CatalogueOpening); the lists follow when the window shows. False
  // when the user declined to create the catalogue; throws when it cannot be opened.
  bool OpenCatalogue();

  // Checks, backs up (as the settings say) and indexes the catalogue on a worker, once the lists
  // are open; a damaged catalogue is offered its newest sound backup. What was wrong with the
  // settings file, and a backup skipped, stay in the status bar.
  void StartCatalogueCare(const velmora::table::LoadedSettings& settings = {});
  // The care StartCatalogueCare began, for those who wait for its end; null without one.
  CatalogueCare* Care() const { return care_.get(); }

 private:
  // Before the connection, so that every statement made for this window may show its wait.
  velmora::ui::WaitWindow waits_;

 public:
  velmora::db::Connection ADOConnection1;
  velmora::db::Command ADOCommand1;

 private:
  // Owns the queries and data sources, so they go before the connection they use.
  QObject dataModule_;

 public:
  velmora::db::Query* ADOQuery1;
  velmora::db::Query* ADOQuery2;
  velmora::db::DataSource* DataSource1;
  velmora::db::DataSource* DataSource2;

 private:
  // The current row of ADOQuery1, as the other windows reach it.
  velmora::table::CurrentArticle article_;

 public:
  velmora::table::CurrentArticle& Article() { return article_; }

 public:
  QAction* N1;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QFrame* Panel1;
  QFrame* Panel2;
  QFrame* Panel3;
  QToolButton* SpeedButton1;
  QToolButton* SpeedButton2;
  QToolButton* SpeedButton3;
  QToolButton* SpeedButton4;
  QToolButton* SpeedButton5;
  velmora::ui::DBEdit* DBEdit1;
  velmora::ui::DBEdit* DBEdit2;
  velmora::ui::DBEdit* DBEdit3;
  velmora::ui::DBGrid* DBGrid1;
  velmora::ui::DBGrid* DBGrid2;
  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* Button1;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;

  // Column layout of a list grid: id 270 px, the title the rest, the long columns hidden.
  static void SizeGridColumns(velmora::ui::DBGrid* grid);

  void FormShow();
  void FormResize();
  void PageControl1Change();
  void Button3Click();  // add
  void Button4Click();  // delete (to the recycle bin)
  void Button5Click();  // edit
  void Button6Click();  // view
  void DBGrid1KeyPress(QChar key);
  // A click on a heading of a list sorts it by that column, the other way round at the next.
  void DBGrid1TitleClick(const QString& field);
  void DBGrid2TitleClick(const QString& field);
  void Button10Click();  // restore
  void N1Click();        // about
  void Button1Click();   // search
  void Edit1KeyPress(QChar key);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ListTab;
  ListTab BuildListTab(const char* sheetName, const QIcon& icon, const QString& caption,
                       const char* stripName, velmora::db::DataSource& source,
                       const char* gridName);
  void BuildArticlesTab();
  void BuildRecycleBinTab();
  void BuildSearchPanel(QWidget* tab);
  void ConnectHandlers();
  void AddShortcuts();
  // Ctrl+F: the search field of the Articles tab, its text selected.
  void FocusSearch();
  void ShowLiveList();
  // The status bar says when a search found nothing.
  static QString NothingFound();
  void TellSearchOutcome();
  void ForgetNothingFound();
  // Esc, or a new search being typed, stops the one still reading; what it found stays.
  void StopSearch();
  // Brings a list in step after the command changed the article `changed`.
  void ReopenList(velmora::db::Query& query, velmora::ui::DBGrid* grid, qint64 changed);
  // Opens the statement `query` holds in the order chosen for its list, asking the catalogue
  // each time, so that an index it gained meanwhile serves.
  void OpenSorted(velmora::db::Query& query, const velmora::table::ListOrder& order);
  void SortList(velmora::db::Query& query, velmora::ui::DBGrid* grid,
                velmora::table::ListOrder& order, const QString& field);
  // Opens the article window on the current article, for reading or for editing.
  void ShowArticle(bool editing);

  bool NeedsCare();
  void OfferRestore(const QStringList& findings,
                    const std::optional<velmora::table::BackupFile>& backup);
  void ShowCareNotes();

  std::unique_ptr<TForm2> Form2_;
  std::unique_ptr<CatalogueCare> care_;
  velmora::table::MissingFile missingFile_;
  // The care's lines for the status bar, shown again once its progress ends.
  QStringList careNotes_;
  // Set by OpenCatalogue, so that showing the window opens the lists without asking again;
  // cleared when the catalogue is closed for a restore.
  bool catalogueOpen_ = false;
  // A search ran whose outcome the status bar has not told yet.
  bool searchToTell_ = false;
  // Esc while a search is still reading.
  QAction* stopSearch_ = nullptr;
  // Each list keeps its order for the session, through searches, tab changes and re-reads.
  velmora::table::ListOrder liveOrder_;
  velmora::table::ListOrder binOrder_;
};

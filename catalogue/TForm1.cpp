/*
 * Runs the main window: a tab with the live articles and their search, and a tab with the recycle
 * bin, each a grid over its own query on one shared connection. The constructor builds the
 * controls and connects them; the catalogue itself is opened when the window is first shown. Lists
 * are read through OpenSorted after their SQL is set, while adding, deleting and restoring run a
 * statement and then resync the one changed row. A search replaces the live list's SQL and reports
 * through TellSearchOutcome as rows come in. The upkeep worker is started separately and may lead
 * to OfferRestore, which closes and reopens the catalogue.
 */
#include "catalogue/TForm1.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "article/TForm2.h"
#include "catalogue/AccessOffer.h"
#include "catalogue/CatalogueCare.h"
#include "platform/engine/EngineError.h"
#include "platform/ui/Background.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Icons.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Widgets.h"
#include "table/ArticleTable.h"
#include "table/CatalogueOpening.h"
#include "table/Integrity.h"
#include "version/Version.h"

namespace table = velmora::table;
using velmora::ui::Guarded;
using velmora::ui::Named;
using velmora::ui::RunGuarded;
using velmora::ui::ThemedIcon;

namespace {

constexpr int kToolStripHeight = 57;
constexpr int kToolButtonHeight = 41;
// A lower bound: the panel grows when its layout asks for more.
constexpr int kSearchPanelHeight = 89;
constexpr int kIdColumnWidth = 270;
constexpr int kGridMargin = 35;
// Stands for both Enter keys in the key handlers, whatever text the key event carries.
constexpr QChar kCarriageReturn(13);

QToolButton* SpeedButton(QWidget* parent, const char* name, const QString& caption,
                         const QString& hint, const QIcon& icon) {
  auto* button = Named(new QToolButton(parent), name);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setText(caption);
  button->setToolTip(hint);
  button->setIcon(icon);
  button->setIconSize(QSize(24, 24));
  button->setFixedHeight(kToolButtonHeight);
  return button;
}

QFrame* Strip(QWidget* parent, const char* name) {
  auto* strip = Named(new QFrame(parent), name);
  strip->setFrameShape(QFrame::NoFrame);
  return strip;
}

// The id of a list's current row as the hidden edit shows it: digits, or empty without a row.
// Parsed back so that only a number ever reaches the statement text.
QString IdDigits(const QString& shown) {
  // Text such as 007 comes back as 7, while 12a and an empty string throw. Callers therefore
  // return early on an empty edit, which means that no row is current.
  bool number = false;
  const qlonglong id = shown.toLongLong(&number);
  if (!number) {
    throw std::runtime_error("Velmora: the current article has no valid id: \"" +
                             shown.toStdString() + "\"");
  }
  return QString::number(id);
}

// The catalogue's opening asks through Velmora's prompts; its notes stand in the status bar, under
// any passing message.
class PromptedQuestions : public table::OpeningQuestions {
 public:
  PromptedQuestions(QWidget* parent, QStatusBar& statusBar)
      : parent_(parent), statusBar_(statusBar) {}

  std::optional<std::string> AskPassword(const QString& question) override {
    // Declining to answer stays apart from an empty password: the first gives nullopt, the second
    // an empty string.
    const std::optional<QString> password = velmora::ui::CurrentPrompts().AskPassword(question);
    if (!password) return std::nullopt;
    return password->toStdString();
  }
  bool Confirm(const QString& question) override {
    return velmora::ui::CurrentPrompts().Confirm(question);
  }
  void Tell(const QString& message) override { velmora::ui::CurrentPrompts().Message(message); }
  void Note(const QString& message) override {
    // Each note adds a label of its own, owned by the status bar, so several notes stand side by
    // side.
    statusBar_.addWidget(Named(new QLabel(message, &statusBar_), "CatalogueNote"), 1);
  }

  void RunLong(const QString& caption,
               const std::function<void(velmora::work::Progress&)>& work) override {
    velmora::ui::WorkDialog dialog(parent_, caption);
    velmora::ui::RunInBackground(dialog, work);
  }

 private:
  QWidget* parent_;
  QStatusBar& statusBar_;
};

}  // namespace

// The queries share the one connection and hang under dataModule_, and article_ looks at the live
// list through DataSource1, so these exist before any control is built. No statement is run here;
// missingFile is kept for OpenCatalogue.
TForm1::TForm1(std::filesystem::path catalogue, table::MissingFile missingFile, QWidget* parent)
    : QMainWindow(parent),
      waits_(this),
      ADOConnection1(std::move(catalogue)),
      ADOCommand1(ADOConnection1),
      ADOQuery1(new velmora::db::Query(ADOConnection1, &dataModule_)),
      ADOQuery2(new velmora::db::Query(ADOConnection1, &dataModule_)),
      DataSource1(new velmora::db::DataSource(*ADOQuery1, &dataModule_)),
      DataSource2(new velmora::db::DataSource(*ADOQuery2, &dataModule_)),
      article_(ADOConnection1, *DataSource1),
      missingFile_(missingFile) {
  setObjectName(QStringLiteral("Form1"));
  ADOQuery1->setObjectName(QStringLiteral("ADOQuery1"));
  ADOQuery2->setObjectName(QStringLiteral("ADOQuery2"));
  DataSource1->setObjectName(QStringLiteral("DataSource1"));
  DataSource2->setObjectName(QStringLiteral("DataSource2"));
  setWindowTitle(QStringLiteral("Velmora версия 0.2"));

  N1 = menuBar()->addAction(tr("О программе"));
  N1->setObjectName(QStringLiteral("N1"));

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setIconSize(QSize(16, 16));
  setCentralWidget(PageControl1);
  BuildArticlesTab();
  BuildRecycleBinTab();
  PageControl1->setCurrentIndex(0);
  // Connected after the tabs are in place: adding the first page already changes the current
  // index, and that must not set off PageControl1Change before the catalogue is open.
  ConnectHandlers();
  AddShortcuts();
  // From the start: a status bar that came with its first message would move the lists.
  statusBar();

  // Set after both tabs are built, because a resize leads to FormResize, which uses both grids.
  // The wanted 856 by 622 is first fitted to the screen, then centred in its free area.
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                  velmora::ui::FitOnScreen(*this, QSize(856, 622)),
                                  screen()->availableGeometry()));
  Form2_ = std::make_unique<TForm2>(article_);
}

// The controls go first: they are bound to the queries, which go before the connection. The
// article window, bound to the live list as well, goes right after them.
TForm1::~TForm1() {
  // The worker is stopped first, so that none of its signals can reach the status bar or the lists
  // while they are being taken down.
  care_.reset();
  // takeCentralWidget hands over ownership, and the temporary unique_ptr deletes the tabs and
  // their grids at once instead of leaving them to the base class, which would run after the
  // queries are gone.
  std::unique_ptr<QWidget>(takeCentralWidget()).reset();
  Form2_.reset();
}

// Hands the parts of a new tab back to its builder. The pointers are borrowed: Qt's parent widgets
// own what they point to.
struct TForm1::ListTab {
  QWidget* sheet;
  QFrame* strip;
  QHBoxLayout* tools;
  velmora::ui::DBGrid* grid;
  QVBoxLayout* layout;
};

// A tab of the page control: a strip of tool buttons over a grid of one list.
TForm1::ListTab TForm1::BuildListTab(const char* sheetName, const QIcon& icon,
                                     const QString& caption, const char* stripName,
                                     velmora::db::DataSource& source, const char* gridName) {
  ListTab tab{};
  tab.sheet = Named(new QWidget(PageControl1), sheetName);
  PageControl1->addTab(tab.sheet, icon, caption);
  tab.strip = Strip(tab.sheet, stripName);
  tab.strip->setFixedHeight(kToolStripHeight);
  // Returned without buttons; the caller fills it in the order in which they should stand.
  tab.tools = new QHBoxLayout(tab.strip);
  tab.tools->setContentsMargins(6, 8, 6, 8);
  tab.grid = Named(new velmora::ui::DBGrid(source, tab.sheet), gridName);
  tab.grid->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  tab.layout = new QVBoxLayout(tab.sheet);
  tab.layout->setContentsMargins(0, 0, 0, 0);
  tab.layout->setSpacing(0);
  tab.layout->addWidget(tab.strip);
  // The stretch gives the grid the height that the fixed strip leaves, and the search panel added
  // later takes its share from the grid.
  tab.layout->addWidget(tab.grid, 1);
  return tab;
}

void TForm1::BuildArticlesTab() {
  const ListTab tab = BuildListTab(
      "TabSheet1", ThemedIcon(*this, {"x-office-document", "text-x-generic"}, QStyle::SP_FileIcon),
      tr("Статьи"), "Panel2", *DataSource1, "DBGrid1");
  TabSheet1 = tab.sheet;
  Panel2 = tab.strip;
  DBGrid1 = tab.grid;
  DBGrid1->SetColumnTitle(QString::fromUtf8(table::kTitleField), tr("Название статьи"));
  SpeedButton1 =
      SpeedButton(Panel2, "SpeedButton1", tr("Добавить статью"), tr("Добавить статью"),
                  ThemedIcon(*this, {"document-new", "list-add"}, QStyle::SP_FileDialogNewFolder));
  SpeedButton2 =
      SpeedButton(Panel2, "SpeedButton2", tr("Удалить статью"), tr("Удалить статью"),
                  ThemedIcon(*this, {"edit-delete", "user-trash"}, QStyle::SP_TrashIcon));
  SpeedButton3 = SpeedButton(Panel2, "SpeedButton3", tr("Изменить статью"), tr("изменить статью"),
                             ThemedIcon(*this, {"document-edit", "accessories-text-editor"},
                                        QStyle::SP_FileDialogContentsView));
  SpeedButton4 = SpeedButton(
      Panel2, "SpeedButton4", tr("Посмотреть статью"), tr("Рассмотреть статью"),
      ThemedIcon(*this, {"document-preview", "document-open"}, QStyle::SP_FileDialogInfoView));
  // Never shown: it follows the current row of the live list, and Button4Click reads the id from
  // it. Without a row it is empty.
  DBEdit1 = Named(new velmora::ui::DBEdit(*DataSource1, QString::fromUtf8(table::kIdField), Panel2),
                  "DBEdit1");
  DBEdit1->setReadOnly(true);
  DBEdit1->hide();
  tab.tools->setSpacing(4);
  for (QToolButton* button : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4}) {
    tab.tools->addWidget(button);
  }
  tab.tools->addStretch();
  BuildSearchPanel(TabSheet1);
  // Added after the grid, so the search stands at the bottom of the tab.
  tab.layout->addWidget(Panel1);
}

void TForm1::BuildSearchPanel(QWidget* tab) {
  Panel1 = Strip(tab, "Panel1");
  Label1 = Named(new QLabel(tr("Поиск"), Panel1), "Label1");
  Edit1 = Named(new QLineEdit(Panel1), "Edit1");
  Label1->setBuddy(Edit1);
  Button1 = Named(new QPushButton(tr("Найти"), Panel1), "Button1");
  Button1->setIcon(
      ThemedIcon(*this, {"edit-find", "system-search"}, QStyle::SP_FileDialogContentsView));
  Button1->setAutoDefault(false);
  CheckBox1 = Named(new QCheckBox(tr("В названиях статей"), Panel1), "CheckBox1");
  // Both boxes start ticked, so a first search looks in titles and contents alike.
  CheckBox1->setChecked(true);
  CheckBox2 = Named(new QCheckBox(tr("В содержании статей"), Panel1), "CheckBox2");
  CheckBox2->setChecked(true);

  auto* layout = new QGridLayout(Panel1);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setHorizontalSpacing(8);
  layout->setVerticalSpacing(2);
  layout->addWidget(Label1, 0, 0, 1, 2);
  layout->addWidget(Edit1, 1, 0);
  layout->addWidget(Button1, 1, 1);
  layout->addWidget(CheckBox1, 2, 0, 1, 2);
  layout->addWidget(CheckBox2, 3, 0, 1, 2);
  layout->setColumnStretch(0, 1);
  // With a hint of 104 the panel is 104 high, with 70 it stays at 89, so large fonts do not cut
  // the check boxes off.
  Panel1->setFixedHeight(qMax(kSearchPanelHeight, layout->sizeHint().height()));
  // Lets eventFilter see the keys before the edit handles them, which is how Enter starts a
  // search.
  Edit1->installEventFilter(this);
}

void TForm1::BuildRecycleBinTab() {
  const ListTab tab =
      BuildListTab("TabSheet2", ThemedIcon(*this, {"user-trash"}, QStyle::SP_TrashIcon),
                   tr("Корзина"), "Panel3", *DataSource2, "DBGrid2");
  TabSheet2 = tab.sheet;
  Panel3 = tab.strip;
  DBGrid2 = tab.grid;
  DBGrid2->SetColumnTitle(QString::fromUtf8(table::kTitleField), tr("Название статьи"));
  SpeedButton5 =
      SpeedButton(Panel3, "SpeedButton5", tr("Восстановить статью"), tr("Восстановить статью"),
                  ThemedIcon(*this, {"edit-undo", "document-revert"}, QStyle::SP_ArrowBack));
  // The bin has no counterpart to article_, so the title for the question in Button10Click comes
  // from a second hidden edit beside the one with the id.
  DBEdit2 = Named(new velmora::ui::DBEdit(*DataSource2, QString::fromUtf8(table::kIdField), Panel3),
                  "DBEdit2");
  DBEdit3 =
      Named(new velmora::ui::DBEdit(*DataSource2, QString::fromUtf8(table::kTitleField), Panel3),
            "DBEdit3");
  for (velmora::ui::DBEdit* edit : {DBEdit2, DBEdit3}) {
    edit->setReadOnly(true);
    edit->hide();
  }
  tab.tools->addWidget(SpeedButton5);
  tab.tools->addStretch();
}

void TForm1::ConnectHandlers() {
  // This fires for plain lists too; TellSearchOutcome ignores it unless a search is waiting to be
  // told about.
  connect(ADOQuery1, &velmora::db::Query::RowsLoaded, this, [this] { TellSearchOutcome(); });
  connect(PageControl1, &QTabWidget::currentChanged, this,
          Guarded([this] { PageControl1Change(); }));
  connect(SpeedButton1, &QToolButton::clicked, this, Guarded([this] { Button3Click(); }));
  connect(SpeedButton2, &QToolButton::clicked, this, Guarded([this] { Button4Click(); }));
  connect(SpeedButton3, &QToolButton::clicked, this, Guarded([this] { Button5Click(); }));
  connect(SpeedButton4, &QToolButton::clicked, this, Guarded([this] { Button6Click(); }));
  connect(SpeedButton5, &QToolButton::clicked, this, Guarded([this] { Button10Click(); }));
  connect(DBGrid1, &velmora::ui::DBGrid::DblClick, this, Guarded([this] { Button6Click(); }));
  // Handlers that take an argument call RunGuarded inside their own lambda, while those without
  // one are wrapped by Guarded.
  connect(DBGrid1, &velmora::ui::DBGrid::KeyPress, this,
          [this](QChar key) { RunGuarded([&] { DBGrid1KeyPress(key); }); });
  connect(DBGrid1, &velmora::ui::DBGrid::TitleClick, this,
          [this](const QString& field) { RunGuarded([&] { DBGrid1TitleClick(field); }); });
  connect(DBGrid2, &velmora::ui::DBGrid::TitleClick, this,
          [this](const QString& field) { RunGuarded([&] { DBGrid2TitleClick(field); }); });
  connect(N1, &QAction::triggered, this, Guarded([this] { N1Click(); }));
  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
}

void TForm1::AddShortcuts() {
  auto* add = new QAction(this);
  // Works in the whole window, but the handler adds an article only while the live list is the
  // current tab, where the new row can be seen.
  add->setShortcut(QKeySequence::New);
  add->setShortcutContext(Qt::WindowShortcut);
  addAction(add);
  connect(add, &QAction::triggered, this, Guarded([this] {
            if (PageControl1->currentIndex() == 0) Button3Click();
          }));
  // Delete in the list asks as "Удалить статью" does; Ctrl+Delete stays the grid's own.
  auto* remove = new QAction(DBGrid1);
  remove->setShortcut(QKeySequence(Qt::Key_Delete));
  // Bound to the grid's own focus, so that Delete in the search box still removes a character and
  // not an article.
  remove->setShortcutContext(Qt::WidgetShortcut);
  DBGrid1->addAction(remove);
  connect(remove, &QAction::triggered, this, Guarded([this] { Button4Click(); }));
  auto* find = new QAction(this);
  find->setShortcut(QKeySequence::Find);
  find->setShortcutContext(Qt::WindowShortcut);
  addAction(find);
  connect(find, &QAction::triggered, this, Guarded([this] { FocusSearch(); }));
  // Only while a search reads, so Esc keeps its meaning everywhere else.
  stopSearch_ = new QAction(this);
  stopSearch_->setShortcut(QKeySequence(Qt::Key_Escape));
  stopSearch_->setShortcutContext(Qt::WindowShortcut);
  // TellSearchOutcome switches it on while rows are being read and off again at the end;
  // ShowLiveList switches it off as well.
  stopSearch_->setEnabled(false);
  addAction(stopSearch_);
  connect(stopSearch_, &QAction::triggered, this, Guarded([this] { StopSearch(); }));
  // textEdited comes from typing and not from setText, so a change made by the program does not
  // stop a search.
  connect(Edit1, &QLineEdit::textEdited, this, Guarded([this] { StopSearch(); }));
}

void TForm1::FocusSearch() {
  // Coming from the bin, this changes the tab and so reloads the plain live list. When the first
  // tab is already current nothing is signalled, and the results of the last search stay.
  PageControl1->setCurrentIndex(0);
  Edit1->setFocus(Qt::ShortcutFocusReason);
  Edit1->selectAll();
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A spontaneous event comes from the window system, for instance when a minimised window
  // returns. Reading the lists again then would drop the search and the current row.
  if (event->spontaneous()) return;
  RunGuarded([this] { FormShow(); });
  // Qt sends no resize after the show handler, so the layout follows it here.
  RunGuarded([this] { FormResize(); });
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  RunGuarded([this] { FormResize(); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::KeyPress) {
    const auto* press = static_cast<QKeyEvent*>(event);
    const bool enter = press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter;
    // Keys without text, such as arrows and Shift, have no character to pass on, and front() must
    // not be called on an empty string.
    if (enter || !press->text().isEmpty()) {
      const QChar key = enter ? kCarriageReturn : press->text().front();
      RunGuarded([&] { Edit1KeyPress(key); });
    }
  }
  // The key is watched and not consumed, so the edit still receives it.
  return QMainWindow::eventFilter(watched, event);
}

// Gives the id a fixed width and the title the rest, and hides further columns. It is called after
// each reading of a list and on each resize. A grid whose query has no columns yet is left alone.
void TForm1::SizeGridColumns(velmora::ui::DBGrid* grid) {
  const int columns = grid->ColumnCount();
  if (columns == 0) return;
  grid->setColumnWidth(0, kIdColumnWidth);
  // For a grid 856 wide the title gets 856 - 270 - 35 = 551; below 305 it gets 0 and not a
  // negative width.
  if (columns > 1) grid->setColumnWidth(1, qMax(0, grid->width() - kIdColumnWidth - kGridMargin));
  for (int column = 2; column < columns; ++column) grid->setColumnHidden(column, true);
}

bool TForm1::OpenCatalogue() {
  if (ADOConnection1.Can().localFile) {
    // The result is not needed: after a declined or failed import the opening below still runs and
    // deals with whatever file is there.
    velmora::catalogue::OfferAccessImport(ADOConnection1.File(), this);
  }
  PromptedQuestions questions(this, *statusBar());
  // Remembered in a member, so that showing the window again does not repeat the questions. A
  // failed opening leaves it false, and the next show tries again.
  catalogueOpen_ = table::CatalogueOpening(ADOConnection1, questions, missingFile_).Open();
  return catalogueOpen_;
}

void TForm1::FormShow() {
  // Without an open catalogue neither list is read, and both grids stay empty.
  if (!catalogueOpen_ && !OpenCatalogue()) return;
  ShowLiveList();
  ADOQuery2->SetSQL(table::RecycleBinStatement());
  OpenSorted(*ADOQuery2, binOrder_);
}

void TForm1::OpenSorted(velmora::db::Query& query, const table::ListOrder& order) {
  // Tells a whole list from search results by comparing the statement text, so SetSQL has to come
  // before OpenSorted. The sort terms may differ between the two kinds of rows.
  const bool whole =
      query.SQL() == table::LiveListStatement() || query.SQL() == table::RecycleBinStatement();
  // The order has to be in place before Open, which reads the rows with it.
  query.SetSort(
      table::SortTerms(ADOConnection1, order, whole ? table::Rows::List : table::Rows::Found));
  query.Open();
}

void TForm1::StartCatalogueCare(const velmora::table::LoadedSettings& settings) {
  // A catalogue that cannot be written gets neither a backup nor an index; a server keeps its own
  // backups and indexes, and needs care only for an index of its titles' order that a catalogue
  // made before it lacks.
  if (!ADOConnection1.Connected() || ADOConnection1.ReadOnly() || !NeedsCare()) return;
  careNotes_.clear();
  if (ADOConnection1.Can().fileCare) {
    // These notices concern the backup settings, which mean nothing for a server, so they are
    // taken up for a file alone.
    for (const std::string& notice : settings.notices) careNotes_ << QString::fromStdString(notice);
  }
  ShowCareNotes();
  // The worker starts inside this constructor, yet no signal is lost by connecting afterwards:
  // each is queued to this thread and delivered once control returns to the event loop.
  care_ = std::make_unique<CatalogueCare>(ADOConnection1, settings.backups);
  connect(care_.get(), &CatalogueCare::Progress, this, [this](const QString& text) {
    // An empty text marks the end of the work. The notes gathered so far then take the place of
    // the progress, or the line is cleared when there are none.
    if (text.isEmpty()) {
      ShowCareNotes();
    } else {
      statusBar()->showMessage(text);
    }
  });
  connect(care_.get(), &CatalogueCare::Note, this, [this](const QString& text) {
    // Collected and not just shown, because the next progress text would overwrite a note and it
    // would be lost.
    careNotes_ << text;
    ShowCareNotes();
  });
  connect(care_.get(), &CatalogueCare::Notice, this,
          [](const QString& text) { velmora::ui::CurrentPrompts().Message(text); });
  connect(
      care_.get(), &CatalogueCare::Damaged, this,
      [this](const QStringList& findings, const std::optional<velmora::table::BackupFile>& backup) {
        RunGuarded([&] { OfferRestore(findings, backup); });
      });
}

void TForm1::ShowCareNotes() {
  if (careNotes_.isEmpty()) {
    statusBar()->clearMessage();
  } else {
    statusBar()->showMessage(careNotes_.join(u' '));
  }
}

// A server that cannot be asked now gets no care: its lists will say what is wrong.
bool TForm1::NeedsCare() {
  // A file needs the check and the backup at each start, so there is nothing to ask the engine
  // first.
  if (ADOConnection1.Can().fileCare) return true;
  try {
    return !table::HasTitleOrder(ADOConnection1);
  } catch (const velmora::db::EngineError&) {
    return false;
  }
}

// Tells the user about the damage and, when a good backup exists and the user agrees, puts it in
// place and reopens the catalogue in the same window. Without a backup, or after a refusal, the
// catalogue stays open as it is.
void TForm1::OfferRestore(const QStringList& findings,
                          const std::optional<velmora::table::BackupFile>& backup) {
  // Not while an article is open: its row would be lost under it.
  if (QApplication::activeModalWidget() != nullptr) {
    // Tries again each second until no modal window is up. The findings and the backup are copied
    // into the timer's lambda, since the references end with this call; the timer is tied to this
    // window and goes with it.
    QTimer::singleShot(1000, this, [this, findings, backup] {
      RunGuarded([&] { OfferRestore(findings, backup); });
    });
    return;
  }
  const QString file = QString::fromStdString(ADOConnection1.File().string());
  // At most ten findings are listed, so that a badly damaged catalogue does not give a message
  // taller than the screen.
  const QString damage = tr("Каталог %1 повреждён:\n%2").arg(file, findings.mid(0, 10).join(u'\n'));
  if (!backup) {
    velmora::ui::CurrentPrompts().Error(damage + QStringLiteral("\n\n") +
                                        tr("Исправной резервной копии нет."));
    return;
  }
  if (!velmora::ui::CurrentPrompts().Confirm(
          damage + QStringLiteral("\n\n") +
          tr("Восстановить его из резервной копии %1? Повреждённый "
             "файл останется рядом под другим именем.")
              .arg(QString::fromStdString(velmora::table::Describe(*backup))))) {
    return;
  }
  // Both queries close before their connection, and the connection before the file is exchanged,
  // so that nothing here still reads the old file when the backup takes its place.
  ADOQuery1->Close();
  ADOQuery2->Close();
  ADOConnection1.Close();
  // Without this FormShow would take the catalogue for open and skip OpenCatalogue, reading the
  // lists through a closed connection.
  catalogueOpen_ = false;
  const auto kept = velmora::table::RestoreFromBackup(ADOConnection1.File(), backup->file);
  FormShow();
  // The lists' columns are laid out anew for the reopened queries, their long columns hidden.
  FormResize();
  velmora::ui::CurrentPrompts().Message(
      tr("Каталог восстановлен из резервной копии. Повреждённый файл сохранён как %1.")
          .arg(QString::fromStdString(kept ? kept->string() : std::string())));
}

void TForm1::FormResize() {
  SizeGridColumns(DBGrid1);
  SizeGridColumns(DBGrid2);
}

// Each switch reads the list again, which is how an article deleted on one tab turns up on the
// other. Going back to the live list also drops a search and shows all of it.
void TForm1::PageControl1Change() {
  if (PageControl1->currentIndex() == 0) {
    ShowLiveList();
    SizeGridColumns(DBGrid1);
  } else if (PageControl1->currentIndex() == 1) {
    ADOQuery2->SetSQL(table::RecycleBinStatement());
    OpenSorted(*ADOQuery2, binOrder_);
    SizeGridColumns(DBGrid2);
  }
}

// The plain live list, which drops any search; an empty one tells how to add an article.
void TForm1::ShowLiveList() {
  // Cleared before the list is opened, so that the rows of the plain list are not reported as the
  // result of a search.
  searchToTell_ = false;
  if (stopSearch_ != nullptr) stopSearch_->setEnabled(false);
  ForgetNothingFound();
  // A search may have left the query reading beside the window; the plain list goes back to the
  // usual way, and this has to be set before Open.
  ADOQuery1->ReadElsewhere(false);
  ADOQuery1->SetSQL(table::LiveListStatement());
  OpenSorted(*ADOQuery1, liveOrder_);
  // Button1Click blanks this text for its results, so it is put back here: an empty search result
  // must not look like an empty catalogue.
  DBGrid1->SetPlaceholderText(tr(
      "В каталоге ещё нет статей. Чтобы добавить статью, нажмите «Добавить статью» или Ctrl+N."));
}

// The list as a re-run would give it, with only the changed article read again: a re-run of a
// list of a million articles would read them all. An article's id is its rowid.
void TForm1::ReopenList(velmora::db::Query& query, velmora::ui::DBGrid* grid, qint64 changed) {
  query.Resync(changed);
  SizeGridColumns(grid);
}

void TForm1::Button3Click() {
  ADOCommand1.SetCommandText(table::AddStatement());
  ADOCommand1.Execute();
  // The new row's id is taken from the same command right after it ran, before another statement
  // can change it, and tells Resync which article to read.
  ReopenList(*ADOQuery1, DBGrid1, ADOCommand1.LastInsertRowid());
}

void TForm1::Button4Click() {
  // An empty edit means no current row, as in an empty list, and there is nothing to delete.
  if (DBEdit1->text().isEmpty()) return;
  // Id and title go in with one arg call, so a title containing %1 or %2 is shown unchanged.
  const QString question =
      tr("Вы уверены что хотите удалить статью [%1) %2]").arg(DBEdit1->text(), article_.Title());
  if (!velmora::ui::CurrentPrompts().Confirm(question)) return;
  // IdDigits turns the shown text into a plain number before it becomes part of the statement;
  // anything else throws here, before the command is touched.
  const QString id = IdDigits(DBEdit1->text());
  ADOCommand1.SetCommandText(table::DeleteStatement(id));
  ADOCommand1.Execute();
  ReopenList(*ADOQuery1, DBGrid1, id.toLongLong());
}

void TForm1::Button10Click() {
  if (DBEdit2->text().isEmpty()) return;
  const QString question = tr("Вы уверены что хотите восстановить статью [%1) %2]")
                               .arg(DBEdit2->text(), DBEdit3->text());
  if (!velmora::ui::CurrentPrompts().Confirm(question)) return;
  const QString id = IdDigits(DBEdit2->text());
  ADOCommand1.SetCommandText(table::RestoreStatement(id));
  ADOCommand1.Execute();
  // Resyncs the bin alone. The live list takes up the restored article when its tab is chosen,
  // since PageControl1Change reads it again.
  ReopenList(*ADOQuery2, DBGrid2, id.toLongLong());
}

// One window serves both for reading and for editing, so colours, read-only flags, buttons and
// caption are set anew on each call; whatever is left out here would carry over from the previous
// use.
void TForm1::ShowArticle(bool editing) {
  TForm2& article = *Form2_;
  const QColor colour = editing ? velmora::ui::WindowColor() : velmora::ui::ButtonFaceColor();
  velmora::ui::SetControlColor(article.DBMemo1, colour);
  velmora::ui::SetControlColor(article.DBEdit1, colour);
  article.DBMemo1->setReadOnly(!editing);
  article.DBEdit1->setReadOnly(!editing);
  article.SpeedButton4->setEnabled(editing);
  article.SpeedButton5->setEnabled(!editing);
  article.setWindowTitle(editing ? TForm2::EditCaption() : tr("Расматрение статьи"));
  // The row enters editing before the window opens, so that typing goes into a record already
  // prepared for it. exec then holds this method until the window is closed.
  if (editing) DataSource1->DataSet().Edit();
  article.exec();
}

void TForm1::Button6Click() {
  ShowArticle(false);
}

void TForm1::Button5Click() {
  // Nothing typed could ever be written, and the window could not be closed with it.
  if (ADOConnection1.Connected() && ADOConnection1.ReadOnly()) {
    // The reason goes to the status bar and the article opens for reading, so the button still
    // does something useful.
    statusBar()->showMessage(
        tr("Каталог открыт только для чтения: статью можно посмотреть, но не изменить."));
    ShowArticle(false);
    return;
  }
  ShowArticle(true);
}

void TForm1::DBGrid1KeyPress(QChar key) {
  if (key == kCarriageReturn) Button6Click();
}

void TForm1::DBGrid1TitleClick(const QString& field) {
  SortList(*ADOQuery1, DBGrid1, liveOrder_, field);
}

void TForm1::DBGrid2TitleClick(const QString& field) {
  SortList(*ADOQuery2, DBGrid2, binOrder_, field);
}

// The list is read again in its new order, the search in force with it; as after every re-read,
// its first row becomes current.
void TForm1::SortList(velmora::db::Query& query, velmora::ui::DBGrid* grid, table::ListOrder& order,
                      const QString& field) {
  // Stays None for a column that is neither the id nor the title, and the click is then ignored.
  table::SortField sorted = table::SortField::None;
  if (field == QLatin1String(table::kIdField)) sorted = table::SortField::Id;
  if (field == QString::fromUtf8(table::kTitleField)) sorted = table::SortField::Title;
  if (sorted == table::SortField::None || !query.Active()) return;
  // The caller's order is changed through the reference, so liveOrder_ or binOrder_ keeps it and
  // later readings of that list follow it too.
  order = table::Clicked(order, sorted);
  grid->SetSortMark(field, order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  // The SQL and its parameters are untouched, so a search in force is repeated with the new order.
  OpenSorted(query, order);
  SizeGridColumns(grid);
}

void TForm1::N1Click() {
  // The caption keeps its old number; the version that runs is said here.
  velmora::ui::CurrentPrompts().Message(
      tr("Velmora, версия %1").arg(QString::fromLatin1(velmora::kVersion)) +
      QStringLiteral("\n\n") +
      tr("Все вопросоы и предложения присылать на ящик %1")
          .arg(QStringLiteral("velmora@velmora.org")));
}

// Takes the text and the two boxes, lets PlanSearch choose the statement, and shows the result in
// the live list in its current order. The plain list returns through ShowLiveList.
void TForm1::Button1Click() {
  const QString text = Edit1->text();
  const bool inTitles = CheckBox1->isChecked();
  const bool inBodies = CheckBox2->isChecked();
  // Nothing runs for a text the engine would refuse, so the list stays as it was.
  if (inTitles || inBodies) {
    // Checked before anything changes. With both boxes clear the text is not checked, since it is
    // looked for in neither place.
    if (const QString fault = table::SearchTextFault(text); !fault.isEmpty()) {
      velmora::ui::CurrentPrompts().Error(fault);
      return;
    }
  }
  ForgetNothingFound();
  const table::Search search = table::PlanSearch(ADOConnection1, text, inTitles, inBodies);
  ADOQuery1->SetSQL(search.statement);
  // The values go in as parameters and after SetSQL, as they belong to the new statement.
  for (const auto& [name, value] : search.parameters) ADOQuery1->SetParameter(name, value);
  DBGrid1->SetPlaceholderText(QString());
  // A search may scan every article: it reads beside the window.
  ADOQuery1->ReadElsewhere(true);
  OpenSorted(*ADOQuery1, liveOrder_);
  SizeGridColumns(DBGrid1);
  // Set after Open, followed by a direct call: rows that are already in are told about at once,
  // and for the rest the call shows the progress and RowsLoaded repeats it.
  searchToTell_ = true;
  TellSearchOutcome();
}

// One source for the text, because ForgetNothingFound recognises the message by comparing it.
QString TForm1::NothingFound() {
  return tr("Ничего не найдено.");
}

// A search whose rows are still being read is told about once the last of them is in.
void TForm1::TellSearchOutcome() {
  if (!searchToTell_) return;
  // Runs again with each batch of rows, so the count in the status bar grows, for instance from 40
  // to 90, while Esc stays available.
  if (ADOQuery1->Loading()) {
    stopSearch_->setEnabled(true);
    statusBar()->showMessage(
        tr("Идёт поиск, найдено статей: %1. Esc остановит поиск.").arg(ADOQuery1->LoadedCount()));
    return;
  }
  // Cleared once reading has ended, so that later loads of the list are not taken for this search.
  searchToTell_ = false;
  // Enabled exactly while the progress was shown.
  const bool progressShown = stopSearch_->isEnabled();
  stopSearch_->setEnabled(false);
  // By Esc, by typing, or by a change to the catalogue, which never waits for a search.
  if (ADOQuery1->StoppedEarly()) {
    // Tested before the empty result: a search stopped at 0 articles has not shown that nothing
    // matches, so it says stopped and gives the count.
    statusBar()->showMessage(
        tr("Поиск остановлен, найдено статей: %1.").arg(ADOQuery1->LoadedCount()));
  } else if (ADOQuery1->Active() && ADOQuery1->LoadedCount() == 0) {
    statusBar()->showMessage(NothingFound());
  } else if (progressShown) {
    // Clears the progress line, but only if there was one; a search that finished at once leaves
    // other messages, such as the care notes, in place.
    statusBar()->clearMessage();
  }
}

void TForm1::StopSearch() {
  // Without a search to tell about this does nothing, so typing in the search box does not cut
  // short the reading of a plain list.
  if (searchToTell_) ADOQuery1->StopLoading();
}

void TForm1::ForgetNothingFound() {
  // Removes that one message and leaves any other standing, so a new search or the plain list does
  // not wipe out the care's progress or notes.
  if (statusBar()->currentMessage() == NothingFound()) statusBar()->clearMessage();
}

void TForm1::Edit1KeyPress(QChar key) {
  if (key == kCarriageReturn) Button1Click();
}

/*
 * Shows one article in a dialog, searches its text and writes the changes back when the window
 * closes. The title and both memos are bound to fields of article.Source(), so storing needs no
 * copying of their text here. The window title doubles as the mode: when it equals EditCaption(),
 * closing goes through FormClose(), PostEdits() and, if the row was changed or deleted elsewhere,
 * ResolveConflict(). Each of these returns true when the window may close; false or an exception
 * keeps it open.
 */
#include "article/TForm2.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QStyle>
#include <QTextCursor>
#include <QVBoxLayout>
#include <initializer_list>

#include "article/AttachedFiles.h"
#include "article/FindNext.h"
#include "attach/TForm3.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Icons.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/WorkDialog.h"
#include "save/TForm5.h"
#include "table/ArticleTable.h"
#include "table/CurrentArticle.h"

using velmora::article::FindNext;
using velmora::article::TextSelection;
using velmora::ui::Named;
using velmora::ui::ThemedIcon;

// FormClose() and the edit check given to AttachedFiles compare windowTitle() with this text, so
// whatever switches the window to edit mode must set exactly this caption.
QString TForm2::EditCaption() {
  return tr("Изменение(редактирование статьи)");
}

namespace {

QToolButton* FlatButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = Named(new QToolButton(parent), name);
  button->setText(caption);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  return button;
}

void SetUpMemo(velmora::ui::DBMemo* memo) {
  memo->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  velmora::ui::KeepSelectionVisible(memo);
}

}  // namespace

// Panel1 has to be initialised before Label5 and Button3, which take it as their parent; the order
// that counts is that of the declarations in the class, not the one written here.
TForm2::TForm2(velmora::table::CurrentArticle& article, QWidget* parent)
    : QDialog(parent),
      Label2(Named(new QLabel(tr("Название статьи"), this), "Label2")),
      DBEdit1(Named(new velmora::ui::DBEdit(article.Source(),
                                            QString::fromUtf8(velmora::table::kTitleField), this),
                    "DBEdit1")),
      Label3(Named(new QLabel(tr("Содержание статьи"), this), "Label3")),
      SpeedButton1(FlatButton(this, "SpeedButton1", tr("Шрифт"))),
      SpeedButton2(FlatButton(this, "SpeedButton2", tr("Фон"))),
      SpeedButton3(FlatButton(this, "SpeedButton3", tr("Найти"))),
      DBMemo1(Named(new velmora::ui::DBMemo(article.Source(),
                                            QString::fromUtf8(velmora::table::kTextField), this),
                    "DBMemo1")),
      SpeedButton4(FlatButton(this, "SpeedButton4", tr("Прикрепить файлы к статье"))),
      SpeedButton5(
          FlatButton(this, "SpeedButton5", tr("Сохранить файлы прикрепленные к статье на диск"))),
      Label4(Named(new QLabel(tr("Прикрепленные файлы:"), this), "Label4")),
      DBMemo2(Named(new velmora::ui::DBMemo(article.Source(),
                                            QString::fromUtf8(velmora::table::kNamesField), this),
                    "DBMemo2")),
      Button1(Named(new QPushButton(tr("Засунуть В базу"), this), "Button1")),
      Button2(Named(new QPushButton(tr("Вытащить ИЗ базы"), this), "Button2")),
      Panel1(Named(new QFrame(this), "Panel1")),
      Label5(Named(new QLabel(Panel1), "Label5")),
      Button3(Named(new QPushButton(tr("Отбросить изменения"), Panel1), "Button3")),
      FindDialog1(new velmora::article::FindDialog(this)),
      article_(article),
      lastFont_(QFontDatabase::systemFont(QFontDatabase::GeneralFont)) {
  setObjectName("Form2");
  setWindowTitle(tr("Рассмотрение статьи"));
  setSizeGripEnabled(true);
  setAutoFillBackground(true);
  resize(velmora::ui::FitOnScreen(*this, QSize(734, 561)));

  SetUpMemo(DBMemo1);
  SetUpMemo(DBMemo2);
  DBMemo2->setReadOnly(true);
  velmora::ui::SetControlColor(DBMemo2, velmora::ui::ButtonFaceColor());

  SpeedButton4->setIcon(ThemedIcon(*this, {"mail-attachment"}, QStyle::SP_FileDialogNewFolder));
  SpeedButton4->setToolTip(tr("Засунуть в базу"));
  SpeedButton5->setIcon(ThemedIcon(*this, {"document-save"}, QStyle::SP_DialogSaveButton));
  SpeedButton5->setToolTip(tr("Вытащить из базы"));
  for (auto* button : {SpeedButton4, SpeedButton5}) {
    button->setIconSize(QSize(32, 32));
    button->setEnabled(false);
  }

  for (auto* button : {Button1, Button2}) {
    button->setVisible(false);
    button->setEnabled(false);
  }

  BuildNoticeStrip();
  BuildLayout();
  ConnectHandlers();
  AddShortcuts();
  Form3_ = std::make_unique<TForm3>(article_);
  Form5_ = std::make_unique<TForm5>(article_);
  // The lambda compares the title at each call, so the edit check follows a later change of
  // caption; with the title set above, the window starts in view mode.
  attachedFiles_ = new velmora::catalogue::AttachedFiles(
      article_, *DBMemo2, *this, [this] { return windowTitle() == EditCaption(); });
}

TForm2::~TForm2() = default;

void TForm2::BuildNoticeStrip() {
  Panel1->setFrameShape(QFrame::StyledPanel);
  Panel1->setAutoFillBackground(true);
  Panel1->setBackgroundRole(QPalette::ToolTipBase);
  Label5->setForegroundRole(QPalette::ToolTipText);
  Label5->setWordWrap(true);
  // Enter in a QDialog can press an auto-default button, and push buttons in a dialog are
  // auto-default unless told otherwise. Here that would throw away the user's changes.
  Button3->setAutoDefault(false);
  auto* layout = new QHBoxLayout(Panel1);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->addWidget(Label5, 1);
  layout->addWidget(Button3);
  Panel1->hide();
}

void TForm2::BuildLayout() {
  auto* findRow = new QHBoxLayout;
  // The font, background and find buttons stay beside the label, not in the middle.
  Label3->setMinimumWidth(200);
  findRow->addWidget(Label3);
  for (auto* button : {SpeedButton1, SpeedButton2, SpeedButton3}) findRow->addWidget(button);
  findRow->addStretch(1);

  auto* fileButtons = new QHBoxLayout;
  fileButtons->addWidget(SpeedButton4);
  fileButtons->addWidget(SpeedButton5);
  fileButtons->addStretch(1);

  DBMemo2->setFixedHeight(105);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 14);
  layout->setSpacing(4);
  layout->addWidget(Panel1);
  layout->addWidget(Label2);
  layout->addWidget(DBEdit1);
  layout->addSpacing(6);
  layout->addLayout(findRow);
  layout->addWidget(DBMemo1, 1);
  layout->addSpacing(3);
  layout->addLayout(fileButtons);
  layout->addWidget(Label4);
  layout->addWidget(DBMemo2);

  // Tab goes from the title to the text first: Space after one Tab must not open a dialog.
  QWidget* previous = DBEdit1;
  for (QWidget* next :
       std::initializer_list<QWidget*>{DBMemo1, SpeedButton1, SpeedButton2, SpeedButton3,
                                       SpeedButton4, SpeedButton5, DBMemo2, Button3}) {
    setTabOrder(previous, next);
    previous = next;
  }
}

void TForm2::ConnectHandlers() {
  using velmora::ui::Guarded;
  connect(SpeedButton1, &QToolButton::clicked, this, Guarded([this] { SpeedButton1Click(); }));
  connect(SpeedButton2, &QToolButton::clicked, this, Guarded([this] { SpeedButton2Click(); }));
  connect(SpeedButton3, &QToolButton::clicked, this, Guarded([this] { SpeedButton3Click(); }));
  connect(FindDialog1, &velmora::article::FindDialog::Find, this,
          Guarded([this] { FindDialog1Find(); }));
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{SpeedButton4, Button1}) {
    connect(button, &QAbstractButton::clicked, this, Guarded([this] { Button1Click(); }));
  }
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{SpeedButton5, Button2}) {
    connect(button, &QAbstractButton::clicked, this, Guarded([this] { Button2Click(); }));
  }
  connect(Button3, &QPushButton::clicked, this, Guarded([this] { Button3Click(); }));
}

// An action's shortcut works only once the action is added to a widget; added to the window, the
// find keys work whichever of its fields has the focus.
void TForm2::AddShortcuts() {
  auto* find = new QAction(this);
  find->setShortcut(QKeySequence::Find);
  addAction(find);
  connect(find, &QAction::triggered, this, velmora::ui::Guarded([this] { SpeedButton3Click(); }));
  auto* findNext = new QAction(this);
  findNext->setShortcut(QKeySequence(Qt::Key_F3));
  addAction(findNext);
  connect(findNext, &QAction::triggered, this, velmora::ui::Guarded([this] {
            // F3 repeats the search even while the find dialog is closed; with no search text
            // there is nothing to repeat, so it opens the dialog instead.
            if (FindDialog1->FindText().isEmpty()) {
              SpeedButton3Click();
            } else {
              FindDialog1Find();
            }
          }));
}

void TForm2::SpeedButton1Click() {
  if (const auto font = velmora::ui::CurrentPrompts().ChooseFont(lastFont_)) {
    lastFont_ = *font;
    DBMemo1->setFont(*font);
  }
}

void TForm2::SpeedButton2Click() {
  // lastColor_ stays invalid until a colour has been chosen, so the first choice starts from the
  // memo's present colour.
  const QColor initial = lastColor_.isValid() ? lastColor_ : velmora::ui::ControlColor(DBMemo1);
  if (const auto colour = velmora::ui::CurrentPrompts().ChooseColor(initial)) {
    lastColor_ = *colour;
    velmora::ui::SetControlColor(DBMemo1, *colour);
  }
}

// A dialog that is already open is not moved, so it stays where the user put it.
void TForm2::SpeedButton3Click() {
  // Beside the text it searches, never over it.
  if (!FindDialog1->isVisible()) velmora::ui::MoveClearOf(*FindDialog1, *DBMemo1);
  FindDialog1->Execute();
}

void TForm2::FindDialog1Find() {
  // Document positions count a line break as one character, as the memo's plain text does, so
  // offsets into that text are cursor positions.
  QString text = DBMemo1->document()->toRawText();
  // Both replacements are one character for one, so no offset shifts: paragraphs "ab" and "cd"
  // become "ab\ncd", with "c" at 3 both in the text and in the document.
  text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');

  QTextCursor cursor = DBMemo1->textCursor();
  const TextSelection selection{cursor.selectionStart(),
                                cursor.selectionEnd() - cursor.selectionStart()};
  const auto outcome = FindNext(text, selection, FindDialog1->FindText());

  // The first setPosition() moves anchor and position together, the second the position alone:
  // start 6 and length 2 select from 6 to 8. This is done after a miss too, because FindNext()
  // drops a selection equal to the search text, and the next press then starts at the top.
  cursor.setPosition(int(outcome.selection.start));
  cursor.setPosition(int(outcome.selection.start + outcome.selection.length),
                     QTextCursor::KeepAnchor);
  DBMemo1->setTextCursor(cursor);
  if (outcome.found) {
    DBMemo1->ensureCursorVisible();
  } else {
    velmora::ui::CurrentPrompts().Message(tr("Не найдено!!!"));
  }
}

void TForm2::Button1Click() {
  // Form3_ is made once in the constructor and shown again at each click, so lines left from the
  // last showing are cleared first.
  Form3_->ListBox1->clear();
  Form3_->Button6Click();
  Form3_->exec();
}

void TForm2::Button2Click() {
  Form5_->exec();
}

void TForm2::Button3Click() {
  // Drop() has to come before close(): closing runs FormClose(), which would try to post a row
  // still being edited.
  article_.Drop();
  close();
}

bool TForm2::FormClose() {
  if (windowTitle() != EditCaption()) return true;
  // Without a pending row there is nothing to write; posting would fail on every close and the
  // window could never be closed.
  if (!article_.Editing()) return true;
  try {
    return PostEdits();
  } catch (const velmora::db::EngineError&) {
    // The error box says why. A catalogue that refuses every post would otherwise keep the
    // window open for good.
    Notify(tr("Статья не записана. Закройте окно ещё раз, чтобы повторить запись, или отбросьте "
              "изменения."),
           true);
    // Rethrown so that RunGuarded() in closeEvent() sees the failure and the window stays open,
    // now with Button3 on the strip as a way out without posting.
    throw;
  }
}

bool TForm2::PostEdits() {
  try {
    // By the time the handler below runs, Store() has been left and its progress window is gone,
    // so the question stands alone. A conflict thrown by a store begun inside ResolveConflict() is
    // not caught here again but goes on to FormClose().
    return Store([this](velmora::work::Progress& work) { article_.Post(&work); });
  } catch (const velmora::db::RowConflict& conflict) {
    return ResolveConflict(conflict);
  }
}

void TForm2::Notify(const QString& text, bool offerDrop) {
  Label5->setText(text);
  Button3->setVisible(offerDrop);
  Panel1->show();
}

// Cancelling is the one exception turned into a result here; other errors from `post` pass through
// to the caller.
bool TForm2::Store(const std::function<void(velmora::work::Progress&)>& post) {
  try {
    velmora::ui::WorkDialog work(this, tr("Запись статьи"));
    post(work);
    return true;
  } catch (const velmora::work::WorkCancelled&) {
    // Nothing was stored; the window stays with everything the user changed.
    return false;
  }
}

// Nothing is stored until the user answers; going on editing keeps the window and the text.
bool TForm2::ResolveConflict(const velmora::db::RowConflict& conflict) {
  const QString title = article_.Title();
  if (conflict.What() == velmora::db::RowConflict::Kind::Deleted) {
    const int answer = velmora::ui::CurrentPrompts().Choose(
        tr("Статью «%1» удалили насовсем в другой копии программы, пока вы её "
           "правили.\n\nСохранить ваш текст как новую статью?")
            .arg(title),
        {tr("Сохранить как новую статью"), tr("Отбросить мой текст"), tr("Продолжить правку")});
    // The answer is the index in the button list: 0 stores a new article and closes unless that is
    // cancelled, 1 drops the text and closes, and anything else returns false and leaves the
    // window open.
    if (answer == 0) {
      return Store([this](velmora::work::Progress& work) { article_.StoreAsNew(&work); });
    }
    if (answer == 1) article_.DropDeleted();
    return answer == 1;
  }
  const int answer = velmora::ui::CurrentPrompts().Choose(
      tr("Статью «%1» изменили в другой копии программы, пока вы её правили.\n\n"
         "Записать вашу версию поверх той? Если показать сохранённую версию, ваша будет "
         "скопирована в буфер обмена.")
          .arg(title),
      {tr("Записать мою версию"), tr("Показать сохранённую версию"), tr("Продолжить правку")});
  if (answer == 0) {
    return Store([this](velmora::work::Progress& work) { article_.PostOverwriting(&work); });
  }
  if (answer == 1) {
    // Read before ShowStored(), which puts the stored version into the bound fields. If the user's
    // title is "A" and the stored one "B", the clipboard gets "A", an empty line and the text;
    // with equal titles it gets the text alone.
    const QString myTitle = DBEdit1->text();
    const QString myText = DBMemo1->toPlainText();
    article_.ShowStored();
    // The dropped version stays where the user can paste it back; its title only if it differs.
    QGuiApplication::clipboard()->setText(
        DBEdit1->text() == myTitle ? myText : myTitle + QStringLiteral("\n\n") + myText);
    Notify(tr("Ваша версия скопирована в буфер обмена: вставьте её (Ctrl+V), если она нужна."),
           false);
  }
  // False after showing the stored version too, so that the window stays and the user can read it
  // or paste the other back.
  return false;
}

void TForm2::reject() {
  // Esc and every other way of closing go through the close handler.
  close();
}

// A spontaneous show event comes from the window system, as when a minimised window is restored;
// the strip then keeps its message, while a show by the program hides it.
void TForm2::showEvent(QShowEvent* event) {
  // What the strip told was about the last opening.
  if (!event->spontaneous()) Panel1->hide();
  centring_.OnShow(*this);
  QDialog::showEvent(event);
}

void TForm2::closeEvent(QCloseEvent* event) {
  bool mayClose = true;
  // FormClose() runs only while the window is visible, so a close event for a hidden window posts
  // nothing. An exception in it leaves mayClose true, which is why the result of RunGuarded() is
  // tested as well.
  if (isVisible() && (!velmora::ui::RunGuarded([&] { mayClose = FormClose(); }) || !mayClose)) {
    event->ignore();
    return;
  }
  FindDialog1->hide();
  // done() and not reject(), which calls close() in this class and would lead back into this
  // handler.
  done(QDialog::Rejected);
  event->accept();
}

#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTableView>

#include "platform/engine/DataSource.h"

namespace velmora::ui {

// One-line edit bound to a field of the data source's current row (`TDBEdit`). It shows the
// field's text, accepts at most the field's declared width, and hands a changed text to the
// row when the row is posted. It shows nothing while the query is closed or has no row.
class DBEdit : public QLineEdit {
  Q_OBJECT

 public:
  DBEdit(db::DataSource& source, QString field, QWidget* parent = nullptr);
  const QString& DataField() const { return field_; }

 private:
  void Reload();
  void HandOver();
  db::DataSource& source_;
  QString field_;
  bool loading_ = false;
  bool changed_ = false;
};

// Multi-line memo bound to a text field (`TDBMemo`). What it hands to the row is the stored text
// unless the user (or SetLines) changed it: showing never normalises line breaks into storage.
class DBMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  DBMemo(db::DataSource& source, QString field, QWidget* parent = nullptr);
  const QString& DataField() const { return field_; }

  // The text as the field will receive it: the stored value while unchanged, else what is shown.
  QString Text() const;
  // Number of lines of Text() (a trailing line break ends a line, it does not start one).
  int LineCount() const;
  // Replaces every line (`Lines->Assign`); each line is stored ended by CR LF.
  void SetLines(const QStringList& lines);

 private:
  void Reload();
  void HandOver();
  void Show(const QString& text);
  db::DataSource& source_;
  QString field_;
  QString stored_;
  bool storedNull_ = true;
  bool loading_ = false;
  // The row is to receive Text() at the next post.
  bool changed_ = false;
  // The user typed since the last load: Text() is what is shown, lines ended by CR LF.
  bool typed_ = false;
};

// Read-only list of a query's snapshot (`TDBGrid`): headings, row indicator, whole-row
// selection kept highlighted without focus, no editing in place. Long columns show "(MEMO)" or
// "(BLOB)" and are never read. Ctrl+Delete asks "Delete record?" and deletes the current row
// from the table for good. The selected row follows the query's current row and back. A click on
// a heading is told (`OnTitleClick`); the grid never orders the rows itself, it only shows the
// sort mark it is given.
class DBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit DBGrid(db::DataSource& source, QWidget* parent = nullptr);
  db::DataSource& Source() const { return source_; }
  // Number of columns shown: 0 while the query is closed.
  int ColumnCount() const;
  // The heading of the field `field` (its name unless set here).
  void SetColumnTitle(const QString& field, const QString& title);
  // A text shown across the grid while its open list has no rows; none when empty.
  void SetPlaceholderText(const QString& text);
  const QString& PlaceholderText() const { return placeholder_; }
  bool ShowsPlaceholder() const;
  // Qt's sort indicator on the heading of `field`, kept while the query's fields are the same;
  // an empty name shows none.
  void SetSortMark(const QString& field, Qt::SortOrder order = Qt::AscendingOrder);

 signals:
  // A click on the heading of the field `field`.
  void TitleClick(const QString& field);
  // A character key pressed in the grid (`OnKeyPress`), Enter as QChar(13); the key is still
  // handled by the grid.
  void KeyPress(QChar key);
  // A double click anywhere in the grid (`OnDblClick`).
  void DblClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // Home and End go to the first and the last row, as in a list, not along the row.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  class Model;
  void FitRowHeight();
  // The row indicator keeps its width with no rows to show, so the columns never move.
  void FitIndicatorWidth();
  void ShowSortMark();
  void Refresh();
  void FollowQuery();
  void FollowSelection(int row);
  void DeleteRecord();
  db::DataSource& source_;
  Model* model_;
  QString sortField_;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  bool syncing_ = false;
  QString placeholder_;
};

}  // namespace velmora::ui

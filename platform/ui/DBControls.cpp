#include "platform/ui/DBControls.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTimer>
#include <algorithm>

#include "platform/engine/EngineError.h"
#include "platform/text/Lines.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Widgets.h"
#include "platform/work/Progress.h"

namespace velmora::ui {

namespace {

using db::DataSetState;
using db::Query;

bool HasRow(const Query& query) {
  return query.Active() && query.RecNo() >= 0;
}

bool Editing(const Query& query) {
  return query.State() == DataSetState::Edit || query.State() == DataSetState::Insert;
}

// -1 when the query is closed, has no row or lacks the field.
int BoundField(const Query& query, const QString& field) {
  return HasRow(query) ? query.FieldIndex(field) : -1;
}

// Display only: QPlainTextEdit would make two paragraphs of a CR LF.
QString WithPlainBreaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar(u'\r'), QChar(u'\n'));
  return text;
}

}  // namespace

// --- DBEdit ---

DBEdit::DBEdit(db::DataSource& source, QString field, QWidget* parent)
    : QLineEdit(parent), source_(source), field_(std::move(field)) {
  connect(&source_, &db::DataSource::DataChanged, this, [this] {
    // A pending edit survives other fields of the row changing.
    if (!(changed_ && Editing(source_.DataSet()))) Reload();
  });
  connect(&source_, &db::DataSource::StateChanged, this, [this] {
    if (!Editing(source_.DataSet())) Reload();
  });
  connect(&source_, &db::DataSource::UpdateRecord, this, &DBEdit::HandOver);
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (!loading_) changed_ = true;
  });
  Reload();
}

void DBEdit::Reload() {
  const Query& query = source_.DataSet();
  const int field = BoundField(query, field_);
  loading_ = true;
  if (field < 0) {
    clear();
  } else {
    const int size = query.FieldSize(field);
    setMaxLength(size > 0 ? size : 32767);
    setText(query.Value(field).toString());
  }
  loading_ = false;
  changed_ = false;
}

void DBEdit::HandOver() {
  Query& query = source_.DataSet();
  if (!changed_ || BoundField(query, field_) < 0) return;
  query.SetValue(field_, text());
  changed_ = false;
}

// --- DBMemo ---

DBMemo::DBMemo(db::DataSource& source, QString field, QWidget* parent)
    : QPlainTextEdit(parent), source_(source), field_(std::move(field)) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Tab moves the focus, as the original memo does; it never types into the stored text.
  setTabChangesFocus(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(&source_, &db::DataSource::DataChanged, this, [this] {
    if (!(changed_ && Editing(source_.DataSet()))) Reload();
  });
  connect(&source_, &db::DataSource::StateChanged, this, [this] {
    if (!Editing(source_.DataSet())) Reload();
  });
  connect(&source_, &db::DataSource::UpdateRecord, this, &DBMemo::HandOver);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (loading_) return;
    changed_ = true;
    typed_ = true;
  });
  Reload();
}

void DBMemo::Show(const QString& text) {
  loading_ = true;
  setPlainText(WithPlainBreaks(text));
  loading_ = false;
}

void DBMemo::Reload() {
  const Query& query = source_.DataSet();
  const int field = BoundField(query, field_);
  const QVariant value = field < 0 ? QVariant() : query.Value(field);
  QString text = value.toString();
  // A post brings back exactly what is shown: showing it again would lose the cursor and the
  // scroll, and laying out a long text is slow (ten thousand names take tens of milliseconds).
  const bool shown = typed_ ? WithPlainBreaks(text) == toPlainText() : text == stored_;
  stored_ = std::move(text);
  storedNull_ = value.isNull();
  if (!shown) Show(stored_);
  changed_ = false;
  typed_ = false;
}

QString DBMemo::Text() const {
  if (!typed_) return stored_;
  return toPlainText().replace(QChar(u'\n'), QStringLiteral("\r\n"));
}

int DBMemo::LineCount() const {
  return text::LineCount(Text());
}

void DBMemo::SetLines(const QStringList& lines) {
  QString text;
  for (const QString& line : lines) text += line + QStringLiteral("\r\n");
  stored_ = text;
  storedNull_ = false;
  Show(stored_);
  changed_ = true;
  typed_ = false;
}

void DBMemo::HandOver() {
  Query& query = source_.DataSet();
  if (!changed_ || BoundField(query, field_) < 0) return;
  query.SetValue(field_, Text());
  changed_ = false;
}

// --- DBGrid ---

// The query's snapshot as a table; cells come from CellValue, so long columns are never read.
// The shape is cached so that rows come and go through proper notifications, and a grid keeps
// its column layout while only its rows change.
class DBGrid::Model : public QAbstractTableModel {
 public:
  static inline const QString kCurrentRowMark = QStringLiteral("▶");
  static inline const QString kNewRowMark = QStringLiteral("*");

  Model(Query& query, QObject* parent) : QAbstractTableModel(parent), query_(query) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : rows_;
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    // The tool tip shows a title the column cuts off whole.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() ||
        index.row() >= query_.LoadedCount()) {
      return {};
    }
    // Asked while painting, where nothing may be thrown: a row that cannot be read now (its
    // connection busy with a statement that waits, lost, or a server that does not answer)
    // shows empty, and so does every other one until the event loop turns, so that a server
    // that does not answer costs one wait, not one for each cell.
    if (unreadable_) return {};
    try {
      return query_.CellValue(index.row(), index.column());
    } catch (const db::EngineError&) {
    } catch (const work::WorkCancelled&) {
    }
    unreadable_ = true;
    QTimer::singleShot(0, this, [this] { unreadable_ = false; });
    return {};
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
      const QString name = names_.value(section);
      return titles_.value(name, name);
    }
    // The row indicator: an arrow on the current row, a star on a new one.
    if (section != query_.RecNo()) return QString();
    return query_.State() == DataSetState::Insert ? kNewRowMark : kCurrentRowMark;
  }

  // The field shown in `section`; empty for none.
  QString FieldName(int section) const { return names_.value(section); }
  int Section(const QString& field) const { return static_cast<int>(names_.indexOf(field)); }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  // Rows read since: added at the end, the rows shown untouched.
  void Grow() {
    const int rows = query_.Active() ? query_.LoadedCount() : 0;
    if (rows <= rows_ || names_.isEmpty()) return;
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  }

  void SetTitle(const QString& field, const QString& title) {
    titles_.insert(field, title);
    if (!names_.isEmpty()) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
  }

  void Refresh() {
    QStringList names;
    if (query_.Active()) {
      for (int field = 0; field < query_.FieldCount(); ++field) names << query_.FieldName(field);
    }
    const int rows = query_.Active() ? query_.LoadedCount() : 0;
    if (names != names_) {
      beginResetModel();
      names_ = names;
      rows_ = rows;
      indicated_ = query_.Active() ? query_.RecNo() : -1;
      endResetModel();
      return;
    }
    if (rows < rows_) {
      beginRemoveRows({}, rows, rows_ - 1);
      rows_ = rows;
      endRemoveRows();
    } else if (rows > rows_) {
      beginInsertRows({}, rows_, rows - 1);
      rows_ = rows;
      endInsertRows();
    }
    if (rows_ > 0 && !names_.isEmpty()) {
      emit dataChanged(index(0, 0), index(rows_ - 1, static_cast<int>(names_.size()) - 1));
      // Only the rows the indicator left and reached: a header walks every row it is told of.
      const int current = query_.Active() ? query_.RecNo() : -1;
      for (const int row : {indicated_, current}) {
        if (row >= 0 && row < rows_) emit headerDataChanged(Qt::Vertical, row, row);
      }
      indicated_ = current;
    }
  }

 private:
  Query& query_;
  QStringList names_;
  QHash<QString, QString> titles_;
  int rows_ = 0;
  int indicated_ = -1;  // the row the indicator was last shown on
  mutable bool unreadable_ = false;
};

DBGrid::DBGrid(db::DataSource& source, QWidget* parent)
    : QTableView(parent), source_(source), model_(new Model(source.DataSet(), this)) {
  setModel(model_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(true);
  setWordWrap(false);
  verticalHeader()->setVisible(true);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  verticalHeader()->setMinimumSectionSize(0);
  FitRowHeight();
  FitIndicatorWidth();
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  KeepSelectionVisible(this);
  // Tab leaves the grid for the next control instead of walking its cells.
  setTabKeyNavigation(false);
  connect(&source_, &db::DataSource::DataChanged, this, &DBGrid::Refresh);
  connect(&source_, &db::DataSource::StateChanged, this, &DBGrid::Refresh);
  connect(&source_, &db::DataSource::RowsLoaded, this, [this] {
    model_->Grow();
    // The last slice may have brought no row: the placeholder shows now.
    viewport()->update();
  });
  connect(&source_, &db::DataSource::ReadFailed, this, [](const QString& message) {
    CurrentPrompts().Error(tr("Не удалось прочитать список до конца:\n%1").arg(message));
  });
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    const QString field = model_->FieldName(section);
    if (!field.isEmpty()) emit TitleClick(field);
    // The header turns its indicator on a click by itself: it shows what it was told.
    ShowSortMark();
  });
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) FollowSelection(current.row());
          });
  Refresh();
}

int DBGrid::ColumnCount() const {
  return model_->columnCount();
}

void DBGrid::SetColumnTitle(const QString& field, const QString& title) {
  model_->SetTitle(field, title);
}

void DBGrid::SetPlaceholderText(const QString& text) {
  placeholder_ = text;
  viewport()->update();
}

bool DBGrid::ShowsPlaceholder() const {
  const Query& query = source_.DataSet();
  return !placeholder_.isEmpty() && query.Active() && !query.Loading() && model_->rowCount() == 0;
}

void DBGrid::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (!ShowsPlaceholder()) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  const int margin = fontMetrics().height();
  painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, placeholder_);
}

QModelIndex DBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  if (action != MoveHome && action != MoveEnd) return QTableView::moveCursor(action, modifiers);
  if (action == MoveEnd) {
    // The last article, not the last one read so far.
    source_.DataSet().RecordCount();
    model_->Grow();
  }
  const int rows = model_->rowCount();
  if (rows == 0) return {};
  return model_->index(action == MoveHome ? 0 : rows - 1, std::max(0, currentIndex().column()));
}

void DBGrid::SetSortMark(const QString& field, Qt::SortOrder order) {
  sortField_ = field;
  sortOrder_ = order;
  ShowSortMark();
}

void DBGrid::ShowSortMark() {
  const int section = sortField_.isEmpty() ? -1 : model_->Section(sortField_);
  QHeaderView* header = horizontalHeader();
  header->setSortIndicatorShown(section >= 0);
  header->setSortIndicator(section, sortOrder_);
}

void DBGrid::Refresh() {
  model_->Refresh();
  ShowSortMark();
  FollowQuery();
}

void DBGrid::FollowQuery() {
  const Query& query = source_.DataSet();
  const int row = query.Active() ? query.RecNo() : -1;
  syncing_ = true;
  if (row < 0 || row >= model_->rowCount()) {
    selectionModel()->clear();
  } else if (currentIndex().row() != row || !selectionModel()->isRowSelected(row)) {
    const QModelIndex cell = model_->index(row, qMax(0, currentIndex().column()));
    selectionModel()->setCurrentIndex(
        cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(cell);
  }
  syncing_ = false;
}

void DBGrid::FollowSelection(int row) {
  if (syncing_) return;
  RunGuarded([&] {
    Query& query = source_.DataSet();
    if (query.Active() && row != query.RecNo()) query.MoveTo(row);
  });
  // A refused move leaves the selection on the query's row.
  FollowQuery();
}

void DBGrid::DeleteRecord() {
  Query& query = source_.DataSet();
  if (!query.Active() || query.RecNo() < 0) return;
  if (!CurrentPrompts().Confirm(QStringLiteral("Delete record?"))) return;
  query.Delete();
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && event->modifiers().testFlag(Qt::ControlModifier)) {
    RunGuarded([this] { DeleteRecord(); });
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter) {
    emit KeyPress(QChar(13));
  } else if (!event->text().isEmpty()) {
    emit KeyPress(event->text().front());
  }
  QTableView::keyPressEvent(event);
}

void DBGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) FitRowHeight();
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    FitIndicatorWidth();
  }
}

void DBGrid::FitIndicatorWidth() {
  QHeaderView& header = *verticalHeader();
  QStyleOptionHeader option;
  option.initFrom(&header);
  option.orientation = Qt::Vertical;
  int width = 0;
  for (const QString& mark : {Model::kCurrentRowMark, Model::kNewRowMark}) {
    option.text = mark;
    width =
        std::max(width, header.style()
                            ->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), &header)
                            .width());
  }
  header.setFixedWidth(width);
}

// Compact rows, as a list grid has: the font's height and a little room.
void DBGrid::FitRowHeight() {
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  emit DblClick();
  QTableView::mouseDoubleClickEvent(event);
}

}  // namespace velmora::ui

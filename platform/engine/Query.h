#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Snapshot.h"

namespace velmora::db {

class Connection;

enum class DataSetState { Inactive, Browse, Edit, Insert };

class Query;

// A blob stream opened for writing on a field of the current row (edit state required). It
// starts empty; what is written replaces the field's whole value when the stream is closed or
// destroyed, and reaches the table with the next post.
class BlobWriteStream {
 public:
  BlobWriteStream(BlobWriteStream&&) noexcept;
  ~BlobWriteStream();
  // Takes the bytes over without copying them (a package of hundreds of MiB stays one copy).
  void Write(std::string&& bytes);
  // Appends a copy.
  void Write(std::string_view bytes);
  void Close();

 private:
  friend class Query;
  BlobWriteStream(Query& query, int field);
  Query* query_;
  int field_;
  std::string bytes_;
};

// A query with a static snapshot of its rows and a current row (`TADOQuery`). The statement is
// in the Jet dialect. When its rows come from one table, opening reads their rowids alone: the
// set of rows is fixed then, and a row's values are read when it becomes current (and stay as read
// while it is) or when a grid shows it; long text and blob columns only when a control or a blob
// stream asks. Other statements keep every value they gave.
//
// Values: NULL is an invalid QVariant; integers qint64; text QString; blobs QByteArray.
class Query : public QObject {
  Q_OBJECT

 public:
  explicit Query(Connection& connection, QObject* parent = nullptr);
  ~Query() override;

  // Clear the statement text and set it to this one statement; closes an open query and
  // forgets the parameters.
  void SetSQL(const QString& statement);
  const QString& SQL() const;
  // The statement last sent to SQLite: dialect applied, long columns deferred.
  const QString& SentSQL() const;
  // A named parameter (":text") of the statement; it is bound when the query opens.
  void SetParameter(const QString& name, const QVariant& value);
  // The terms of an ORDER BY for the rows, as ADO's Sort: appended to the statement (which then
  // has none of its own) whenever the query opens; empty for the statement's own order. Kept
  // across SetSQL; takes effect at the next Open.
  void SetSort(const QString& terms);
  const QString& Sort() const;

  // Runs the statement and holds its rows; the first row becomes current (an open query is run
  // again). Throws EngineError; a query that failed to open stays closed and empty.
  void Open();
  // Drops the snapshot (and any unposted edit).
  void Close();
  // What a re-run would do for the one row of the source table with `rowid`, without re-running
  // the statement: the row joins the snapshot when the statement now gives it, leaves it when the
  // statement no longer does. With a Sort the row takes its place among the others, the database
  // asked how it compares with a few of them, and moves there when its change moved it; without
  // one it joins in rowid order while the rows are in it, else last (a statement's own ORDER BY
  // is not looked into). Any unposted edit is dropped and the first row becomes current, as after
  // Open. A query that is closed, whose rows keep their values, or whose Sort the database cannot
  // be asked about is opened again instead. Throws EngineError.
  void Resync(std::int64_t rowid);
  bool Active() const;

  // Every row of the snapshot; rows still to be read are read first.
  int RecordCount() const;
  bool IsEmpty() const;
  // The rows read so far. A list from one table reads its rowids a slice at a time while the
  // event loop turns, so that its first rows show at once however long it is; RowsLoaded tells
  // of each slice.
  int LoadedCount() const;
  // True while rows are still being read.
  bool Loading() const;
  // From the next Open on, and outside a transaction, the rows are read on a connection of the
  // query's own, on another thread, so that a scan never holds the event loop: Open waits for
  // the first rows a moment at most, and the rest come as they are found.
  void ReadElsewhere(bool elsewhere);
  // Stops reading: the rows read so far stay, and the list is complete as it is. A write on the
  // query's connection stops rows read elsewhere in the same way.
  void StopLoading();
  // The rows are those read until the reading was stopped, not all the statement gives.
  bool StoppedEarly() const;
  // 0-based index of the current row; -1 without one.
  int RecNo() const;
  // Makes `row` (clamped to the rows there are) current; a pending edit is posted first.
  void MoveTo(int row);
  void First() { MoveTo(0); }

  DataSetState State() const;
  // Puts the current row into edit state; no effect while editing; on a query without rows it
  // starts a new row (Insert state) that is the current row. Throws on a closed query.
  void Edit();
  // Asks bound controls for their pending changes (UpdateRecord), writes the changed columns of
  // the row in one transaction (a new row is inserted and gets its auto-number id) and returns
  // to Browse. Outside edit state it throws. Posting with nothing changed writes nothing.
  // A checked post refuses (RowConflict) when the stored row was changed or deleted by someone
  // else since it was read; an overwriting one writes over such a change.
  enum class PostMode { Checked, Overwrite };
  void Post(PostMode mode = PostMode::Checked);
  // Posts the current row's values as a new row, for a row deleted by someone else.
  void PostAsNew();
  // Drops the pending changes and reads the current row again as it is stored now.
  void RefreshRecord();
  // Drops the current row from the snapshot alone (it is gone from the table).
  void ForgetRecord();
  // Asks bound controls for their pending changes without posting, so that the row's values are
  // what the user sees. No effect outside edit state.
  void CollectEdits();
  // Drops the pending changes (a new row disappears) and returns to Browse.
  void Cancel();
  // Deletes the current row from its table for good and from the snapshot (a new, unposted row
  // is only dropped). Throws without a current row.
  void Delete();

  int FieldCount() const;
  // Result-set name of column i (an alias counts as the name).
  QString FieldName(int field) const;
  // -1 when there is no such field. Names compare case-insensitively, as in Jet.
  int FieldIndex(const QString& name) const;
  // Throws EngineError naming the field when it does not exist.
  int FieldByName(const QString& name) const;
  // Declared width of a text column ("VARCHAR(255)" gives 255); 0 when unbounded.
  int FieldSize(int field) const;
  // True for long text and blob columns, which are read on demand.
  bool IsLongField(int field) const;
  // True for a long column declared as binary (BLOB), false for long text.
  bool IsBlobField(int field) const;
  // True when the rows come from one table and can be edited, posted and deleted.
  bool CanModify() const;

  // Value of the current row, pending edits included; reads a long column on demand. Without a
  // current row: NULL.
  QVariant Value(int field) const;
  QVariant Value(const QString& name) const { return Value(FieldByName(name)); }
  // Sets the pending value of the current row (Edit or Insert state, else throws). Sends
  // DataChanged, except while Post is collecting the bound controls' changes.
  void SetValue(int field, const QVariant& value);
  void SetValue(const QString& name, const QVariant& value) { SetValue(FieldByName(name), value); }
  // True when the field of the current row holds NULL (pending edits included).
  bool IsNull(int field) const;

  // Reads a blob (or text) field of the current row whole; NULL gives empty bytes.
  std::string ReadBlob(int field) const;
  // Throws when the row is not in edit state. The stream must not outlive the query.
  BlobWriteStream OpenBlobWrite(int field);
  // The field's new value is written by `writer` at the next post, in its transaction, and is
  // dropped with the other pending changes. Until then the field reads as stored. Throws when
  // the row is not in edit state.
  void SetFieldWriter(int field, FieldWriter writer);

  // Display value of a cell of any row without reading long columns (for grids): long columns
  // give "(MEMO)" or "(BLOB)". A row that is not current is read as it is stored when first
  // shown; a row gone from the table shows NULLs.
  QVariant CellValue(int row, int field) const;

 signals:
  // The set of rows, the current row or its values changed: bound controls re-read.
  void DataChanged();
  // Browse / Edit / Insert / Inactive changed.
  void StateChanged();
  // Sent by Post before writing: bound controls hand over their pending changes with SetValue.
  void UpdateRecord();
  // More rows were read (LoadedCount grew).
  void RowsLoaded();
  // Reading the rest of the rows failed; the rows read so far stay.
  void ReadFailed(const QString& message);

 private:
  friend class BlobWriteStream;
  // Takes a closed stream's bytes; dropped when the row is no longer being edited.
  void SetPendingBlob(int field, std::string&& bytes) noexcept;
  // Throws when a value of `size` bytes exceeds what the database accepts.
  void CheckValueLength(int field, std::size_t size) const;
  void CheckField(int field) const;
  void CheckEditing(int field, const char* operation) const;
  QVariant StoredLongValue(int field) const;
  void Finish(DataSetState state);
  // Reads the rows still to be read, telling of them once the event loop turns.
  void ReadRest();
  void ReadSlice();
  // Starts the rowid statement on the reading thread and takes its first rows.
  void StartReadingElsewhere();
  // Takes what the reading thread found; told on the query's own thread.
  void TakeArrived();
  // After rows were read: the first one becomes current in a list that had none.
  void RowsRead(Qt::ConnectionType notice);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::db

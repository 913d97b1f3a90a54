#include "platform/engine/Query.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <optional>

#include "platform/engine/Connection.h"
#include "platform/engine/Dialect.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Sqlite.h"
#include "platform/engine/Tokens.h"

namespace velmora::db {
namespace {

// Blob values reach the table in pieces of this size, never bound as one value.
constexpr std::size_t kBlobChunk = std::size_t{16} << 20;

struct Field {
  QString name;
  QString table;   // origin table; empty for an expression
  QString column;  // origin column
  int size = 0;
  bool isLong = false;
  bool isBlob = false;
};

struct Row {
  std::vector<QVariant> values;
  std::int64_t rowid = 0;
  bool stored = true;  // false for a new row not yet posted
};

QString Utf8(const char* text) {
  return text == nullptr ? QString() : QString::fromUtf8(text);
}

Field Describe(sqlite3_stmt* statement, int i) {
  Field field;
  field.name = Utf8(sqlite3_column_name(statement, i));
  field.table = Utf8(sqlite3_column_table_name(statement, i));
  field.column = Utf8(sqlite3_column_origin_name(statement, i));
  const QString declared = Utf8(sqlite3_column_decltype(statement, i)).toUpper();
  static const QRegularExpression width(QStringLiteral(R"(CHAR\s*\(\s*(\d+)\s*\))"));
  if (const auto match = width.match(declared); match.hasMatch()) {
    field.size = match.captured(1).toInt();
  }
  const bool unbounded = field.size == 0 && !field.column.isEmpty();
  field.isBlob = unbounded && declared.contains(u"BLOB");
  field.isLong =
      field.isBlob || (unbounded && (declared.contains(u"TEXT") || declared.contains(u"CHAR") ||
                                     declared.contains(u"CLOB") || declared.contains(u"MEMO")));
  return field;
}

QVariant ColumnValue(sqlite3_stmt* statement, int i) {
  switch (sqlite3_column_type(statement, i)) {
    case SQLITE_INTEGER:
      return QVariant::fromValue<qint64>(sqlite3_column_int64(statement, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, i);
    case SQLITE_TEXT:
      return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                               sqlite3_column_bytes(statement, i));
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, i));
      return QByteArray(data, sqlite3_column_bytes(statement, i));
    }
    default:
      return {};
  }
}

void BindValue(sqlite3_stmt* statement, int index, const QVariant& value) {
  if (!value.isValid() || value.isNull()) {
    sqlite3_bind_null(statement, index);
    return;
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      sqlite3_bind_int(statement, index, value.toBool() ? 1 : 0);
      return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      sqlite3_bind_int64(statement, index, value.toLongLong());
      return;
    case QMetaType::Double:
      sqlite3_bind_double(statement, index, value.toDouble());
      return;
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      sqlite3_bind_blob64(statement, index, bytes.constData(),
                          static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
      return;
    }
    default: {
      const QByteArray text = value.toString().toUtf8();
      sqlite3_bind_text64(statement, index, text.constData(),
                          static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

bool SameValue(const QVariant& a, const QVariant& b) {
  const bool aNull = !a.isValid() || a.isNull();
  const bool bNull = !b.isValid() || b.isNull();
  if (aNull || bNull) return aNull == bNull;
  return a.typeId() == b.typeId() && a == b;
}

bool IsSetOperation(const Token& token) {
  for (const char16_t* word : {u"union", u"intersect", u"except", u"group", u"having", u"window",
                               u"distinct", u"values"}) {
    if (token.IsWord(word)) return true;
  }
  return false;
}

// The statement with its long columns replaced by NULL and the source table's rowid added as
// a last column, so opening reads no long value. Empty when the statement's shape is not a
// plain select of columns of one table.
QString DeferringStatement(const QString& statement, const std::vector<Field>& fields) {
  if (fields.empty()) return {};
  const QString table = fields.front().table;
  for (const Field& field : fields) {
    if (field.table.isEmpty() || field.table != table || field.column.isEmpty()) return {};
  }
  const std::vector<Token> tokens = Tokenize(statement);
  std::size_t i = 0;
  while (i < tokens.size() && !tokens[i].IsSignificant()) ++i;
  if (i == tokens.size() || !tokens[i].IsWord(u"select")) return {};
  const std::size_t listBegin = i + 1;
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t pieceBegin = listBegin;
  std::size_t from = 0;
  int depth = 0;
  for (i = listBegin; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.IsPunct(u'(')) ++depth;
    if (token.IsPunct(u')')) --depth;
    if (depth != 0 || !token.IsSignificant()) continue;
    if (IsSetOperation(token) || token.IsPunct(u'*')) return {};
    if (from == 0 && token.IsPunct(u',')) {
      pieces.emplace_back(pieceBegin, i);
      pieceBegin = i + 1;
    } else if (from == 0 && token.IsWord(u"from")) {
      pieces.emplace_back(pieceBegin, i);
      from = i;
    }
  }
  if (from == 0 || pieces.size() != fields.size()) return {};
  QString out = JoinTokens(tokens, 0, listBegin);
  for (std::size_t f = 0; f < pieces.size(); ++f) {
    if (f > 0) out += u',';
    out += fields[f].isLong ? QStringLiteral(" NULL AS ") + QuoteIdentifier(fields[f].name) + u' '
                            : JoinTokens(tokens, pieces[f].first, pieces[f].second);
  }
  out += QStringLiteral(", ") + QuoteIdentifier(table) + QStringLiteral("._rowid_ ");
  return out + JoinTokens(tokens, from, tokens.size());
}

}  // namespace

struct Query::Impl {
  explicit Impl(Connection& c) : connection(c) {}

  Connection& connection;
  QString sql;
  QString sent;
  std::vector<std::pair<QString, QVariant>> parameters;
  bool active = false;
  std::vector<Field> fields;
  std::vector<Row> rows;
  // The one table the rows come from; empty when they cannot be traced to one (read-only).
  QString source;
  int current = -1;
  DataSetState state = DataSetState::Inactive;
  std::map<int, QVariant> pending;
  std::map<int, std::string> pendingBlobs;
  // Long values of the current row read so far.
  mutable std::map<int, QVariant> loaded;
  bool collecting = false;

  std::string FileName() const { return connection.File().string(); }

  void Bind(sqlite3_stmt* statement) const {
    const int count = sqlite3_bind_parameter_count(statement);
    for (int index = 1; index <= count; ++index) {
      const QString name = Utf8(sqlite3_bind_parameter_name(statement, index));
      const auto found = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) {
        return p.first.compare(name, Qt::CaseInsensitive) == 0;
      });
      if (name.isEmpty() || found == parameters.end()) {
        throw EngineError(FileName() + ": no value given for the parameter " +
                          (name.isEmpty() ? std::string("?") : name.toStdString()));
      }
      BindValue(statement, index, found->second);
    }
  }

  // The deferring form of the statement when SQLite takes it and it keeps the result's shape.
  Statement TryDeferring(const QString& statement) {
    const QString text = DeferringStatement(statement, fields);
    if (text.isEmpty()) return nullptr;
    Statement deferring = TryPrepare(connection.Handle(), text.toStdString());
    if (!deferring) return nullptr;
    const int n = static_cast<int>(fields.size());
    if (sqlite3_column_count(deferring.get()) != n + 1 ||
        Utf8(sqlite3_column_table_name(deferring.get(), n)) != fields.front().table) {
      return nullptr;
    }
    for (int i = 0; i < n; ++i) {
      if (Utf8(sqlite3_column_name(deferring.get(), i)) !=
          fields[static_cast<std::size_t>(i)].name) {
        return nullptr;
      }
    }
    Bind(deferring.get());
    return deferring;
  }

  Statement PrepareRowStatement(const QString& what) {
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(what, QuoteIdentifier(source));
    return Prepare(connection, sql.toStdString());
  }

  const Row* CurrentRow() const {
    return current >= 0 ? &rows[static_cast<std::size_t>(current)] : nullptr;
  }

  bool Deferred(int field) const {
    const Row* row = CurrentRow();
    return !source.isEmpty() && fields[static_cast<std::size_t>(field)].isLong && row != nullptr &&
           row->stored;
  }
};

BlobWriteStream::BlobWriteStream(Query& query, int field) : query_(&query), field_(field) {}

BlobWriteStream::BlobWriteStream(BlobWriteStream&& other) noexcept
    : query_(std::exchange(other.query_, nullptr)),
      field_(other.field_),
      bytes_(std::move(other.bytes_)) {}

BlobWriteStream::~BlobWriteStream() {
  Close();
}

void BlobWriteStream::Write(std::string&& bytes) {
  if (query_ == nullptr) throw EngineError("The blob stream is closed");
  query_->CheckValueLength(field_, bytes_.size() + bytes.size());
  if (bytes_.empty()) {
    bytes_ = std::move(bytes);
  } else {
    bytes_.append(bytes);
  }
}

void BlobWriteStream::Write(std::string_view bytes) {
  if (query_ == nullptr) throw EngineError("The blob stream is closed");
  query_->CheckValueLength(field_, bytes_.size() + bytes.size());
  bytes_.append(bytes);
}

void BlobWriteStream::Close() {
  if (query_ == nullptr) return;
  std::exchange(query_, nullptr)->SetPendingBlob(field_, std::move(bytes_));
  bytes_ = {};
}

Query::Query(Connection& connection, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(connection)) {}

Query::~Query() = default;

void Query::SetSQL(const QString& statement) {
  Close();
  impl_->sql = statement;
  impl_->parameters.clear();
}

const QString& Query::SQL() const {
  return impl_->sql;
}

const QString& Query::SentSQL() const {
  return impl_->sent;
}

void Query::SetParameter(const QString& name, const QVariant& value) {
  const QString key =
      name.startsWith(u':') || name.startsWith(u'@') || name.startsWith(u'$') ? name : u':' + name;
  for (auto& [existing, stored] : impl_->parameters) {
    if (existing.compare(key, Qt::CaseInsensitive) == 0) {
      stored = value;
      return;
    }
  }
  impl_->parameters.emplace_back(key, value);
}

void Query::Open() {
  Close();
  Impl& d = *impl_;
  const QString translated = TranslateJetStatement(d.sql);
  Statement statement = Prepare(d.connection, translated.toStdString());
  d.Bind(statement.get());
  std::vector<Field> fields;
  const int count = sqlite3_column_count(statement.get());
  for (int i = 0; i < count; ++i) fields.push_back(Describe(statement.get(), i));
  d.fields = std::move(fields);
  Statement deferring = d.TryDeferring(translated);
  const bool deferred = deferring != nullptr;
  if (deferred) statement = std::move(deferring);
  d.sent = QString::fromUtf8(sqlite3_sql(statement.get()));

  std::vector<Row> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    Row row;
    row.values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      row.values.push_back(deferred && d.fields[static_cast<std::size_t>(i)].isLong
                               ? QVariant()
                               : ColumnValue(statement.get(), i));
    }
    if (deferred) row.rowid = sqlite3_column_int64(statement.get(), count);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    d.fields.clear();
    d.connection.Fail(translated.toStdString());
  }
  d.rows = std::move(rows);
  d.source = deferred ? d.fields.front().table : QString();
  d.current = d.rows.empty() ? -1 : 0;
  d.active = true;
  d.state = DataSetState::Browse;
  emit StateChanged();
  emit DataChanged();
}

void Query::Close() {
  Impl& d = *impl_;
  if (!d.active) return;
  d.active = false;
  d.fields.clear();
  d.rows.clear();
  d.source.clear();
  d.current = -1;
  d.pending.clear();
  d.pendingBlobs.clear();
  d.loaded.clear();
  d.state = DataSetState::Inactive;
  emit StateChanged();
  emit DataChanged();
}

bool Query::Active() const {
  return impl_->active;
}

int Query::RecordCount() const {
  return static_cast<int>(impl_->rows.size());
}

int Query::RecNo() const {
  return impl_->current;
}

void Query::MoveTo(int row) {
  Impl& d = *impl_;
  if (!d.active || d.rows.empty()) return;
  const int target = std::clamp(row, 0, RecordCount() - 1);
  if (target == d.current) return;
  if (d.state != DataSetState::Browse) Post();
  d.current = std::clamp(target, 0, RecordCount() - 1);
  d.loaded.clear();
  emit DataChanged();
}

DataSetState Query::State() const {
  return impl_->state;
}

bool Query::CanModify() const {
  return !impl_->source.isEmpty();
}

void Query::Edit() {
  Impl& d = *impl_;
  if (!d.active) throw EngineError(d.FileName() + ": cannot edit: the query is not open");
  if (d.state != DataSetState::Browse) return;
  if (d.rows.empty()) {
    d.rows.push_back({std::vector<QVariant>(d.fields.size()), 0, false});
    d.current = 0;
    d.state = DataSetState::Insert;
    emit StateChanged();
    emit DataChanged();
    return;
  }
  d.state = DataSetState::Edit;
  emit StateChanged();
}

void Query::Post() {
  Impl& d = *impl_;
  if (d.state != DataSetState::Edit && d.state != DataSetState::Insert) {
    throw EngineError(d.FileName() + ": cannot post: the record is not being edited");
  }
  d.collecting = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{d.collecting};
  emit UpdateRecord();
  d.collecting = false;
  WriteRow();
  Finish(DataSetState::Browse);
}

void Query::WriteRow() {
  Impl& d = *impl_;
  Row& row = d.rows[static_cast<std::size_t>(d.current)];
  std::vector<int> changed;
  for (const auto& [field, value] : d.pending) {
    const bool known = row.stored && !d.fields[static_cast<std::size_t>(field)].isLong;
    if (!known || !SameValue(value, row.values[static_cast<std::size_t>(field)])) {
      changed.push_back(field);
    }
  }
  for (const auto& entry : d.pendingBlobs) changed.push_back(entry.first);
  if (changed.empty() && row.stored) return;
  if (d.source.isEmpty()) {
    throw EngineError(d.FileName() +
                      ": the rows of this query cannot be changed: " + d.sql.toStdString());
  }

  QStringList columns;
  QStringList values;
  for (const int field : changed) {
    columns << QuoteIdentifier(d.fields[static_cast<std::size_t>(field)].column);
    values << (d.pendingBlobs.contains(field) ? QStringLiteral("zeroblob(?)")
                                              : QStringLiteral("?"));
  }
  const QString table = QuoteIdentifier(d.source);
  QString sql;
  if (!row.stored && changed.empty()) {
    sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
  } else if (!row.stored) {
    sql = QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
              .arg(table, columns.join(u','), values.join(u','));
  } else {
    QStringList assignments;
    for (qsizetype i = 0; i < columns.size(); ++i) assignments << columns[i] + u'=' + values[i];
    sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?").arg(table, assignments.join(u','));
  }

  Transaction transaction(d.connection);
  sqlite3* db = d.connection.Handle();
  {
    const Statement write = Prepare(d.connection, sql.toStdString());
    int index = 1;
    for (const int field : changed) {
      if (const auto blob = d.pendingBlobs.find(field); blob != d.pendingBlobs.end()) {
        sqlite3_bind_int64(write.get(), index++, static_cast<sqlite3_int64>(blob->second.size()));
      } else {
        BindValue(write.get(), index++, d.pending.at(field));
      }
    }
    if (row.stored) sqlite3_bind_int64(write.get(), index, row.rowid);
    RunToEnd(d.connection, write.get());
    if (row.stored && sqlite3_changes(db) == 0) {
      throw EngineError(d.FileName() + ": the record to update no longer exists in the table " +
                        d.source.toStdString());
    }
  }
  const std::int64_t rowid = row.stored ? row.rowid : sqlite3_last_insert_rowid(db);

  for (const auto& [field, bytes] : d.pendingBlobs) {
    if (bytes.empty()) continue;
    const Field& target = d.fields[static_cast<std::size_t>(field)];
    sqlite3_blob* raw = nullptr;
    const int rc = sqlite3_blob_open(db, "main", d.source.toUtf8().constData(),
                                     target.column.toUtf8().constData(), rowid, 1, &raw);
    const std::unique_ptr<sqlite3_blob, decltype(&sqlite3_blob_close)> blob(raw,
                                                                            &sqlite3_blob_close);
    if (rc != SQLITE_OK) d.connection.Fail("writing the field " + target.name.toStdString());
    for (std::size_t offset = 0; offset < bytes.size(); offset += kBlobChunk) {
      const std::size_t size = std::min(kBlobChunk, bytes.size() - offset);
      if (sqlite3_blob_write(blob.get(), bytes.data() + offset, static_cast<int>(size),
                             static_cast<int>(offset)) != SQLITE_OK) {
        d.connection.Fail("writing the field " + target.name.toStdString());
      }
    }
  }

  // The row as stored: its auto-number id and defaults show at once.
  std::vector<int> shortFields;
  QStringList shortColumns;
  for (std::size_t f = 0; f < d.fields.size(); ++f) {
    if (d.fields[f].isLong) continue;
    shortFields.push_back(static_cast<int>(f));
    shortColumns << QuoteIdentifier(d.fields[f].column);
  }
  std::vector<QVariant> fresh;
  if (!shortColumns.isEmpty()) {
    const Statement read = d.PrepareRowStatement(shortColumns.join(u','));
    sqlite3_bind_int64(read.get(), 1, rowid);
    if (sqlite3_step(read.get()) == SQLITE_ROW) {
      for (int i = 0; i < static_cast<int>(shortFields.size()); ++i) {
        fresh.push_back(ColumnValue(read.get(), i));
      }
    }
  }
  transaction.Commit();

  for (std::size_t i = 0; i < fresh.size(); ++i) {
    row.values[static_cast<std::size_t>(shortFields[i])] = fresh[i];
  }
  row.rowid = rowid;
  row.stored = true;
}

void Query::Finish(DataSetState state) {
  Impl& d = *impl_;
  d.pending.clear();
  d.pendingBlobs.clear();
  d.loaded.clear();
  d.state = state;
  emit StateChanged();
  emit DataChanged();
}

void Query::Cancel() {
  Impl& d = *impl_;
  if (d.state != DataSetState::Edit && d.state != DataSetState::Insert) return;
  if (d.state == DataSetState::Insert) {
    d.rows.erase(d.rows.begin() + d.current);
    d.current = std::min(d.current, RecordCount() - 1);
  }
  Finish(DataSetState::Browse);
}

void Query::Delete() {
  Impl& d = *impl_;
  if (!d.active || d.current < 0) {
    throw EngineError(d.FileName() + ": cannot delete: there is no current record");
  }
  if (d.state == DataSetState::Insert) {
    Cancel();
    return;
  }
  if (d.source.isEmpty()) {
    throw EngineError(d.FileName() +
                      ": the rows of this query cannot be deleted: " + d.sql.toStdString());
  }
  d.connection.PrepareForWrite();
  const QString sql = QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(QuoteIdentifier(d.source));
  const Statement statement = Prepare(d.connection, sql.toStdString());
  sqlite3_bind_int64(statement.get(), 1, d.rows[static_cast<std::size_t>(d.current)].rowid);
  RunToEnd(d.connection, statement.get());
  d.rows.erase(d.rows.begin() + d.current);
  d.current = std::min(d.current, RecordCount() - 1);
  Finish(DataSetState::Browse);
}

int Query::FieldCount() const {
  return static_cast<int>(impl_->fields.size());
}

void Query::CheckField(int field) const {
  if (field < 0 || field >= FieldCount()) {
    throw EngineError(impl_->FileName() + ": no field number " + std::to_string(field) +
                      " in the query");
  }
}

QString Query::FieldName(int field) const {
  CheckField(field);
  return impl_->fields[static_cast<std::size_t>(field)].name;
}

int Query::FieldIndex(const QString& name) const {
  const auto& fields = impl_->fields;
  const auto found = std::find_if(fields.begin(), fields.end(), [&](const Field& field) {
    return field.name.compare(name, Qt::CaseInsensitive) == 0;
  });
  return found == fields.end() ? -1 : static_cast<int>(found - fields.begin());
}

int Query::FieldByName(const QString& name) const {
  const int field = FieldIndex(name);
  if (field < 0) {
    throw EngineError(impl_->FileName() + ": field '" + name.toStdString() + "' not found" +
                      (impl_->active ? "" : " (the query is not open)"));
  }
  return field;
}

int Query::FieldSize(int field) const {
  CheckField(field);
  return impl_->fields[static_cast<std::size_t>(field)].size;
}

bool Query::IsLongField(int field) const {
  CheckField(field);
  return impl_->fields[static_cast<std::size_t>(field)].isLong;
}

bool Query::IsBlobField(int field) const {
  CheckField(field);
  return impl_->fields[static_cast<std::size_t>(field)].isBlob;
}

QVariant Query::StoredLongValue(int field) const {
  const Impl& d = *impl_;
  if (const auto cached = d.loaded.find(field); cached != d.loaded.end()) return cached->second;
  const Statement read =
      impl_->PrepareRowStatement(QuoteIdentifier(d.fields[static_cast<std::size_t>(field)].column));
  sqlite3_bind_int64(read.get(), 1, d.CurrentRow()->rowid);
  const QVariant value =
      sqlite3_step(read.get()) == SQLITE_ROW ? ColumnValue(read.get(), 0) : QVariant();
  d.loaded[field] = value;
  return value;
}

QVariant Query::Value(int field) const {
  CheckField(field);
  const Impl& d = *impl_;
  const Row* row = d.CurrentRow();
  if (row == nullptr) return {};
  if (const auto blob = d.pendingBlobs.find(field); blob != d.pendingBlobs.end()) {
    return QByteArray(blob->second.data(), static_cast<qsizetype>(blob->second.size()));
  }
  if (const auto value = d.pending.find(field); value != d.pending.end()) return value->second;
  if (d.Deferred(field)) return StoredLongValue(field);
  return row->values[static_cast<std::size_t>(field)];
}

bool Query::IsNull(int field) const {
  CheckField(field);
  const Impl& d = *impl_;
  if (d.CurrentRow() == nullptr) return true;
  if (d.pendingBlobs.contains(field)) return false;
  if (d.Deferred(field) && !d.pending.contains(field) && !d.loaded.contains(field)) {
    const Statement read = impl_->PrepareRowStatement(
        QuoteIdentifier(d.fields[static_cast<std::size_t>(field)].column) +
        QStringLiteral(" IS NULL"));
    sqlite3_bind_int64(read.get(), 1, d.CurrentRow()->rowid);
    return sqlite3_step(read.get()) != SQLITE_ROW || sqlite3_column_int(read.get(), 0) != 0;
  }
  const QVariant value = Value(field);
  return !value.isValid() || value.isNull();
}

void Query::CheckEditing(int field, const char* operation) const {
  CheckField(field);
  if (impl_->state != DataSetState::Edit && impl_->state != DataSetState::Insert) {
    throw EngineError(impl_->FileName() + ": cannot " + operation + " the field " +
                      FieldName(field).toStdString() + ": the record is not being edited");
  }
}

void Query::SetValue(int field, const QVariant& value) {
  CheckEditing(field, "change");
  impl_->pendingBlobs.erase(field);
  impl_->pending[field] = value;
  if (!impl_->collecting) emit DataChanged();
}

std::string Query::ReadBlob(int field) const {
  CheckField(field);
  const Impl& d = *impl_;
  if (d.CurrentRow() == nullptr) return {};
  if (const auto blob = d.pendingBlobs.find(field); blob != d.pendingBlobs.end()) {
    return blob->second;
  }
  if (d.Deferred(field) && !d.pending.contains(field)) {
    const Field& source = d.fields[static_cast<std::size_t>(field)];
    sqlite3_blob* raw = nullptr;
    const int rc =
        sqlite3_blob_open(d.connection.Handle(), "main", d.source.toUtf8().constData(),
                          source.column.toUtf8().constData(), d.CurrentRow()->rowid, 0, &raw);
    const std::unique_ptr<sqlite3_blob, decltype(&sqlite3_blob_close)> blob(raw,
                                                                            &sqlite3_blob_close);
    // A NULL (or a number) cannot be opened as a blob; it is read as a value below.
    if (rc == SQLITE_OK) {
      std::string bytes(static_cast<std::size_t>(sqlite3_blob_bytes(blob.get())), '\0');
      if (sqlite3_blob_read(blob.get(), bytes.data(), static_cast<int>(bytes.size()), 0) !=
          SQLITE_OK) {
        d.connection.Fail("reading the field " + source.name.toStdString());
      }
      return bytes;
    }
  }
  const QVariant value = Value(field);
  const QByteArray bytes =
      value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

BlobWriteStream Query::OpenBlobWrite(int field) {
  CheckEditing(field, "write");
  if (impl_->fields[static_cast<std::size_t>(field)].column.isEmpty()) {
    throw EngineError(impl_->FileName() + ": the field " + FieldName(field).toStdString() +
                      " is not a table column and cannot be written");
  }
  return BlobWriteStream(*this, field);
}

void Query::SetPendingBlob(int field, std::string&& bytes) noexcept {
  Impl& d = *impl_;
  if (d.state != DataSetState::Edit && d.state != DataSetState::Insert) return;
  d.pending.erase(field);
  d.pendingBlobs[field] = std::move(bytes);
}

void Query::CheckValueLength(int field, std::size_t size) const {
  const std::int64_t limit = impl_->connection.MaxValueLength();
  if (static_cast<std::int64_t>(size) > limit) {
    throw EngineError(impl_->FileName() + ": the value for the field " +
                      FieldName(field).toStdString() + " is too long: " + std::to_string(size) +
                      " bytes, the database accepts at most " + std::to_string(limit) + " bytes");
  }
}

QVariant Query::CellValue(int row, int field) const {
  CheckField(field);
  const Impl& d = *impl_;
  if (row < 0 || row >= RecordCount()) return {};
  const Field& f = d.fields[static_cast<std::size_t>(field)];
  if (f.isLong) return f.isBlob ? QStringLiteral("(BLOB)") : QStringLiteral("(MEMO)");
  if (row == d.current) {
    if (const auto value = d.pending.find(field); value != d.pending.end()) return value->second;
  }
  return d.rows[static_cast<std::size_t>(row)].values[static_cast<std::size_t>(field)];
}

}  // namespace velmora::db

#include "platform/engine/Query.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/engine/Blob.h"
#include "platform/engine/Connection.h"
#include "platform/engine/Deferral.h"
#include "platform/engine/Dialect.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/RowCache.h"
#include "platform/engine/RowWriter.h"
#include "platform/engine/Snapshot.h"
#include "platform/engine/Tokens.h"
#include "platform/engine/Transaction.h"
#include "platform/engine/Values.h"
#include "platform/engine/Waiting.h"
#include "platform/text/Message.h"
#include "platform/work/Progress.h"

namespace velmora::db {
namespace {

using Clock = std::chrono::steady_clock;
// How long one slice of reading rowids may keep the event loop from turning.
constexpr std::chrono::milliseconds kSliceTime{8};
// The rows read before Open returns: more than a grid shows, few enough to cost no time.
constexpr std::size_t kFirstRows = 1024;
// The longest Open waits for the first rows of a statement read elsewhere.
constexpr std::chrono::milliseconds kFirstRowsWait{50};

using Parameters = std::vector<std::pair<QString, QVariant>>;

// Binds `parameters`, and `rowid` to kRowidParameter where the statement has it.
// Binds the query's parameters, and `rowid` and `other` to kRowidParameter and kOtherParameter
// where the statement has them.
void BindParameters(Cursor& statement, const Parameters& parameters, const std::string& file,
                    std::int64_t rowid = 0, std::int64_t other = 0) {
  const int count = statement.ParameterCount();
  for (int index = 1; index <= count; ++index) {
    const QString name = statement.ParameterName(index);
    if (name == QLatin1String(kRowidParameter) || name == QLatin1String(kOtherParameter)) {
      statement.BindInt(index, name == QLatin1String(kRowidParameter) ? rowid : other);
      continue;
    }
    const auto found = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) {
      return p.first.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (name.isEmpty() || found == parameters.end()) {
      throw EngineError(file + ": no value given for the parameter " +
                        (name.isEmpty() ? std::string("?") : name.toStdString()));
    }
    statement.Bind(index, found->second);
  }
}

// Reads a statement's rowids on a connection of its own, so that a scan through a million
// articles never holds the window's thread; the window takes over what it has found.
class RowidReader {
 public:
  struct Taken {
    std::vector<std::int64_t> rowids;
    bool done = false;
    std::optional<std::string> error;
  };

  // `arrived` is called on the reading thread when rows or the end are there to take.
  RowidReader(Connection& elsewhere, const QString& statement, Parameters parameters,
              std::function<void()> arrived)
      : elsewhere_(elsewhere), arrived_(std::move(arrived)) {
    thread_ =
        std::jthread([this, sql = statement.toStdString(), parameters = std::move(parameters)](
                         const std::stop_token& stop) { Run(stop, sql, parameters); });
  }
  RowidReader(const RowidReader&) = delete;
  RowidReader& operator=(const RowidReader&) = delete;

  // Stops the statement however far it got; an interrupt that came before it began is sent
  // again until the thread is out.
  ~RowidReader() {
    thread_.request_stop();
    std::unique_lock lock(mutex_);
    while (!finished_) {
      elsewhere_.Interrupt();
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    lock.unlock();
    thread_.join();
  }

  // Waits until `rows` rows are in (or a few and the slice time is over), the statement is done,
  // or `until` has passed.
  void WaitForFirst(std::size_t rows, Clock::time_point until) {
    const auto enough = Clock::now() + kSliceTime;
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] {
      return done_ || rowids_.size() >= rows || (!rowids_.empty() && Clock::now() >= enough);
    });
  }
  void WaitForEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
  }
  Taken Take() {
    const std::lock_guard lock(mutex_);
    return {std::exchange(rowids_, {}), done_, error_};
  }
  // The statement ran to its end without failing; only a stop, which comes later, interrupts.
  bool EndedWhole() {
    const std::lock_guard lock(mutex_);
    return done_ && !error_;
  }

 private:
  void Run(const std::stop_token& stop, const std::string& sql, const Parameters& parameters) {
    std::vector<std::int64_t> found;
    auto told = Clock::now();
    const auto hand = [&](bool done) {
      {
        const std::lock_guard lock(mutex_);
        rowids_.insert(rowids_.end(), found.begin(), found.end());
        done_ = done_ || done;
      }
      found.clear();
      told = Clock::now();
      changed_.notify_all();
      arrived_();
    };
    try {
      const CursorPtr statement = elsewhere_.Prepare(sql);
      BindParameters(*statement, parameters, elsewhere_.File().string());
      statement->ReadInBlocks();
      std::size_t total = 0;
      while (!stop.stop_requested() && statement->Step()) {
        found.push_back(statement->Int(0));
        // The first rows go at once, the rest a slice at a time.
        if (++total <= kFirstRows || Clock::now() - told >= kSliceTime) hand(false);
      }
    } catch (const EngineError& error) {
      if (!stop.stop_requested()) {
        const std::lock_guard lock(mutex_);
        error_ = error.what();
      }
    }
    hand(true);
    const std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  Connection& elsewhere_;
  std::function<void()> arrived_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> rowids_;
  bool done_ = false;
  bool finished_ = false;
  std::optional<std::string> error_;
  std::jthread thread_;
};

}  // namespace

struct Query::Impl {
  Impl(Query& q, Connection& c) : owner(q), connection(c), reader(new QTimer(&q)) {}

  Query& owner;
  Connection& connection;
  QString sql;
  QString sent;
  std::vector<std::pair<QString, QVariant>> parameters;
  bool active = false;
  Snapshot snapshot;
  DataSetState state = DataSetState::Inactive;
  EditBuffer edits;
  // Long values of the current row read so far.
  mutable std::map<int, QVariant> loaded;
  // Values of the rows a grid shows.
  mutable RowCache cache;
  QString sort;
  // The statement that gives the snapshot's rowids; empty when the rows keep their values.
  QString keys;
  // OrderProbeStatement of the statement in its Sort; empty without one, or when the database
  // cannot be asked.
  QString probe;
  // The rowid statement while rows are still to be read from it; its key on the connection.
  CursorPtr reading;
  // Or the reader that reads them on a connection of its own.
  std::unique_ptr<Connection> elsewhere;
  std::unique_ptr<RowidReader> background;
  bool readElsewhere = false;
  int pendingRead = 0;
  // The reading last begun was stopped before its end.
  bool stoppedEarly = false;
  // Reads the next slice whenever the event loop has nothing else to do.
  QTimer* reader;
  // True while UpdateRecord is being emitted; SetValue then keeps DataChanged to itself.
  bool collecting = false;

  std::string FileName() const { return connection.File().string(); }
  bool Editing() const { return state == DataSetState::Edit || state == DataSetState::Insert; }

  void Bind(Cursor& statement, std::int64_t rowid = 0, std::int64_t other = 0) const {
    BindParameters(statement, parameters, FileName(), rowid, other);
  }

  // True when SQLite takes the deferring form of the statement and it keeps the result's shape:
  // the rows can then be traced to one table by their rowids.
  bool CanDefer(const QString& statement, const std::vector<Field>& fields) {
    // A computed first column has no table and ends the attempt at once, before anything is
    // prepared.
    if (fields.empty() || fields.front().table.isEmpty()) return false;
    const QString rowid = connection.RowidColumn(fields.front().table);
    if (rowid.isEmpty()) return false;
    const QString text = DeferringStatement(statement, fields, rowid);
    if (text.isEmpty()) return false;
    const CursorPtr deferring = connection.TryPrepare(text.toStdString());
    if (!deferring) return false;
    const int n = static_cast<int>(fields.size());
    // The deferring form must add exactly one column, the rowid, at the end: for 3 fields it has 4
    // columns, and the one at index 3 must come from the same table as the first field.
    if (deferring->ColumnCount() != n + 1 || deferring->Describe(n).table != fields.front().table) {
      return false;
    }
    for (int i = 0; i < n; ++i) {
      if (deferring->ColumnName(i) != fields[static_cast<std::size_t>(i)].name) {
        return false;
      }
    }
    return true;
  }

  // The statement that selects the rowids alone, bound; null when the rows cannot be traced.
  CursorPtr TryKeys(const QString& statement, const std::vector<Field>& fields) {
    if (!CanDefer(statement, fields)) return nullptr;
    QString text =
        KeyStatement(statement, fields, connection.RowidColumn(fields.front().table)).trimmed();
    while (text.endsWith(u';')) text = text.chopped(1).trimmed();
    CursorPtr prepared = connection.TryPrepare(text.toStdString());
    if (!prepared) return nullptr;
    Bind(*prepared);
    keys = text;
    if (!sort.isEmpty()) {
      probe = OrderProbeStatement(statement, fields, connection.RowidColumn(fields.front().table));
      if (!probe.isEmpty() && !connection.TryPrepare(probe.toStdString())) probe.clear();
    }
    return prepared;
  }

  // Reads rowids until the statement is done, `deadline` has passed or the list holds `limit`
  // rows; true when done.
  bool ReadRowids(std::optional<Clock::time_point> deadline, std::size_t limit = SIZE_MAX) {
    Cursor& statement = *reading;
    auto& rowids = snapshot.rowids;
    try {
      // The clock is looked at after every 256th row, not after each one, so a slice can run
      // somewhat past its deadline.
      for (int n = 1; statement.Step(); ++n) {
        const std::int64_t rowid = statement.Int(0);
        // An equal rowid clears the flag as well: 5, 9, 9 is not ascending. Resync relies on it to
        // choose a binary search.
        if (!rowids.empty() && rowid <= rowids.back()) snapshot.ascending = false;
        rowids.push_back(rowid);
        // Reaching the limit counts as not done even if no row follows: with exactly 1024 rows the
        // first call returns false, and the next one finds the end.
        if (rowids.size() >= limit) return false;
        if (deadline && n % 256 == 0 && Clock::now() >= *deadline) return false;
      }
    } catch (...) {
      // A statement that failed is given up, so neither the timer nor ReadRest steps it again; the
      // rowids read before the failure stay in the list.
      StopReading();
      throw;
    }
    StopReading();
    return true;
  }

  // Appends what the reader found; true when it is done (an error thrown).
  bool TakeFound() {
    RowidReader::Taken taken = background->Take();
    auto& rowids = snapshot.rowids;
    for (const std::int64_t rowid : taken.rowids) {
      if (!rowids.empty() && rowid <= rowids.back()) snapshot.ascending = false;
      rowids.push_back(rowid);
    }
    if (!taken.done) return false;
    StopReading();
    if (taken.error) throw EngineError(*taken.error);
    return true;
  }

  void StopReading() {
    reader->stop();
    reading.reset();
    // A server's connection serves the next search too, which then needs no login of its own;
    // not after a stop, whose cancel may come late enough to stop the next statement. A file's
    // is closed with its reader: a catalogue compacted or replaced is read anew next time.
    const bool dropped = background && (connection.Can().localFile || !background->EndedWhole());
    background.reset();
    if (dropped) elsewhere.reset();
    if (pendingRead != 0) connection.RemovePendingRead(std::exchange(pendingRead, 0));
  }

  // Makes the row at `snapshot.current` the current row, its values read now.
  void LoadCurrent() {
    // The long values belong to the row being left, so they go first; otherwise StoredLongValue
    // would return them for the new row.
    loaded.clear();
    const int position = snapshot.current;
    if (position < 0) {
      snapshot.row = {};
    } else if (snapshot.Keyed()) {
      const std::int64_t rowid = snapshot.rowids[static_cast<std::size_t>(position)];
      snapshot.row = {cache.Read(connection, snapshot, rowid), rowid, true};
    } else {
      // Kept rows have no rowid; 0 fills the place.
      snapshot.row = {snapshot.kept[static_cast<std::size_t>(position)], 0, true};
    }
  }

  // Drops the current row from the snapshot; the next one (or the last) becomes current.
  void EraseCurrent() {
    // Needs a current row: a position of -1 would turn into a huge index here.
    const auto position = static_cast<std::size_t>(snapshot.current);
    if (snapshot.Keyed()) {
      snapshot.rowids.erase(snapshot.rowids.begin() + static_cast<std::ptrdiff_t>(position));
    } else {
      snapshot.kept.erase(snapshot.kept.begin() + static_cast<std::ptrdiff_t>(position));
    }
    // Erasing the last of 3 rows moves current from 2 to 1; erasing the only row gives min(0, -1)
    // = -1, no current row.
    snapshot.current = std::min(snapshot.current, snapshot.Count() - 1);
    cache.Clear();
    LoadCurrent();
  }

  // Records the current row's rowid, which a post may have given or changed.
  void KeepCurrentRowid() {
    if (!snapshot.Keyed() || snapshot.current < 0) return;
    auto& rowids = snapshot.rowids;
    const auto position = static_cast<std::size_t>(snapshot.current);
    rowids[position] = snapshot.row.rowid;
    // Only the neighbours need comparing, as nothing else moved. In 3, 8, 12 a change of the 8 to
    // 20 breaks the order against the 12, and the list counts as unsorted from then on.
    if ((position > 0 && rowids[position - 1] >= rowids[position]) ||
        (position + 1 < rowids.size() && rowids[position] >= rowids[position + 1])) {
      snapshot.ascending = false;
    }
    cache.Clear();
  }

  // Whether the statement gives the row with `rowid` now.
  bool Gives(std::int64_t rowid) {
    // The query's own conditions decide, so its parameters are bound again next to the rowid. One
    // arg call fills in all three parts, which leaves a "%2" inside the statement's own text, as
    // in a LIKE pattern, untouched.
    const QString text = QStringLiteral("SELECT 1 FROM (%1) AS velmora_keys WHERE %2=%3")
                             .arg(keys, QLatin1String(kKeyColumn), QLatin1String(kRowidParameter));
    const CursorPtr statement = connection.Prepare(text.toStdString());
    Bind(*statement, rowid);
    return statement->Step();
  }

  // The position among the snapshot's rows (which do not hold it) where the statement's order puts
  // the row with `rowid`: a binary search, each step asking the database which of two rows comes
  // first.
  std::size_t PlaceOf(std::int64_t rowid) {
    const CursorPtr statement = connection.Prepare(probe.toStdString());
    const auto comesBefore = [&](std::int64_t other) {
      statement->Reset();
      Bind(*statement, rowid, other);
      const bool first = statement->Step() && statement->Int(0) == rowid;
      statement->Reset();
      return first;
    };
    const auto& rowids = snapshot.rowids;
    std::size_t low = 0;
    std::size_t high = rowids.size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (comesBefore(rowids[middle])) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return low;
  }

  // A statement of `what` for the row whose rowid is bound as its one parameter.
  CursorPtr PrepareRowStatement(const QString& what, std::int64_t rowid) {
    // `what` goes into the SQL as it stands, so the caller quotes any column name in it.
    const QString text =
        QStringLiteral("SELECT %1 FROM %2 WHERE %3=?")
            .arg(what, QuoteIdentifier(snapshot.source), connection.RowidColumn(snapshot.source));
    CursorPtr statement = connection.Prepare(text.toStdString());
    statement->BindInt(1, rowid);
    return statement;
  }
};

BlobWriteStream::BlobWriteStream(Query& query, int field) : query_(&query), field_(field) {}

// The source is left closed, so its destructor delivers nothing and the bytes reach the query
// once, from the stream that now holds them.
BlobWriteStream::BlobWriteStream(BlobWriteStream&& other) noexcept
    : query_(std::exchange(other.query_, nullptr)),
      field_(other.field_),
      bytes_(std::move(other.bytes_)) {}

// Leaving scope counts as closing: what was written so far becomes the field's pending value.
BlobWriteStream::~BlobWriteStream() {
  Close();
}

// Takes over the first chunk's buffer instead of copying it; later chunks are appended. The length
// is checked on the total before anything changes, so a refused chunk leaves the earlier bytes in
// place.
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

// A null `query_` marks the stream as closed, which makes a second Close do nothing. A stream
// closed without a write still sets an empty blob.
void BlobWriteStream::Close() {
  if (query_ == nullptr) return;
  std::exchange(query_, nullptr)->SetPendingBlob(field_, std::move(bytes_));
  bytes_ = {};
}

Query::Query(Connection& connection, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(*this, connection)) {
  impl_->reader->setInterval(0);
  connect(impl_->reader, &QTimer::timeout, this, &Query::ReadSlice);
}

// The registered read captures this object, so it must be withdrawn before the object goes. Unlike
// Close, this emits no signals.
Query::~Query() {
  impl_->StopReading();
}

// Parameters belong to one statement and are dropped with it, so they have to be set after the
// SQL.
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

void Query::SetSort(const QString& terms) {
  impl_->sort = terms;
}

const QString& Query::Sort() const {
  return impl_->sort;
}

// A name without a prefix gets a colon: "id" and ":ID" are the same parameter, and the second call
// replaces the first one's value.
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
  d.stoppedEarly = false;
  const QString translated =
      TranslateJetStatement(d.sort.isEmpty() ? d.sql : WithOrder(d.sql, d.sort));
  CursorPtr statement = d.connection.Prepare(translated.toStdString());
  d.Bind(*statement);
  Snapshot snapshot;
  const int count = statement->ColumnCount();
  for (int i = 0; i < count; ++i) snapshot.fields.push_back(statement->Describe(i));
  d.keys.clear();
  d.probe.clear();
  CursorPtr keys = d.TryKeys(translated, snapshot.fields);
  if (keys) statement = std::move(keys);
  statement->ReadInBlocks();
  d.sent = statement->Sql();

  if (d.keys.isEmpty()) {
    while (statement->Step()) {
      std::vector<QVariant> values;
      values.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) values.push_back(statement->Value(i));
      snapshot.kept.push_back(std::move(values));
    }
  } else {
    snapshot.source = snapshot.fields.front().table;
  }
  d.snapshot = std::move(snapshot);
  if (!d.keys.isEmpty()) {
    try {
      // Inside a transaction only this connection sees what the statement must see.
      if (!d.readElsewhere || d.connection.InTransaction()) {
        d.reading = std::move(statement);
        if (!d.ReadRowids(Clock::now() + kSliceTime, kFirstRows)) {
          d.pendingRead = d.connection.AddPendingRead([this] { ReadRest(); });
          d.reader->start();
        }
      } else {
        statement.reset();
        StartReadingElsewhere();
      }
    } catch (...) {
      d.StopReading();
      d.snapshot = {};
      throw;
    }
  }
  d.snapshot.current = d.snapshot.Count() == 0 ? -1 : 0;
  d.LoadCurrent();
  d.active = true;
  d.state = DataSetState::Browse;
  emit StateChanged();
  emit DataChanged();
}

void Query::Resync(std::int64_t rowid) {
  Impl& d = *impl_;
  const bool sorted = !d.sort.isEmpty();
  if (!d.active || !d.snapshot.Keyed() || (sorted && d.probe.isEmpty())) {
    Open();
    return;
  }
  ReadRest();
  const bool gives = d.Gives(rowid);
  auto& rowids = d.snapshot.rowids;
  if (sorted) {
    // Out first: its change may have moved it.
    if (const auto held = std::find(rowids.begin(), rowids.end(), rowid); held != rowids.end()) {
      rowids.erase(held);
    }
    if (gives) {
      rowids.insert(rowids.begin() + static_cast<std::ptrdiff_t>(d.PlaceOf(rowid)), rowid);
    }
  } else {
    const auto at = d.snapshot.ascending ? std::lower_bound(rowids.begin(), rowids.end(), rowid)
                                         : std::find(rowids.begin(), rowids.end(), rowid);
    const bool held = at != rowids.end() && *at == rowid;
    if (gives && !held) rowids.insert(at, rowid);
    if (!gives && held) rowids.erase(at);
  }
  d.snapshot.current = rowids.empty() ? -1 : 0;
  d.cache.Clear();
  d.LoadCurrent();
  Finish(DataSetState::Browse);
}

void Query::Close() {
  Impl& d = *impl_;
  if (!d.active) return;
  // Comes before the snapshot is emptied, so that no later slice adds rowids to a closed query.
  d.StopReading();
  d.active = false;
  d.snapshot = {};
  d.edits.Clear();
  d.loaded.clear();
  d.cache.Clear();
  d.state = DataSetState::Inactive;
  emit StateChanged();
  emit DataChanged();
}

bool Query::Active() const {
  return impl_->active;
}

// Reads all remaining rows to get the true count, so it can take long and can throw although it is
// const. LoadedCount gives the number read so far without either.
int Query::RecordCount() const {
  impl_->owner.ReadRest();
  return impl_->snapshot.Count();
}

bool Query::IsEmpty() const {
  // One loaded row settles the answer; the rest is read only if there is none.
  return LoadedCount() == 0 && RecordCount() == 0;
}

int Query::LoadedCount() const {
  return impl_->snapshot.Count();
}

bool Query::Loading() const {
  return impl_->reading != nullptr || impl_->background != nullptr;
}

bool Query::StoppedEarly() const {
  return impl_->stoppedEarly;
}

void Query::StopLoading() {
  Impl& d = *impl_;
  if (!Loading()) return;
  d.stoppedEarly = true;
  d.StopReading();
  RowsRead(Qt::DirectConnection);
}

void Query::ReadElsewhere(bool elsewhere) {
  impl_->readElsewhere = elsewhere;
}

void Query::StartReadingElsewhere() {
  Impl& d = *impl_;
  if (!d.elsewhere) d.elsewhere = d.connection.OpenAnother();
  d.background = std::make_unique<RowidReader>(*d.elsewhere, d.keys, d.parameters, [this] {
    QMetaObject::invokeMethod(
        this, [this] { TakeArrived(); }, Qt::QueuedConnection);
  });
  // A write does not wait for a scan to end: the search stops with the rows found in the state
  // it began in, which are those of one state of the catalogue.
  d.pendingRead = d.connection.AddPendingRead([this] {
    impl_->stoppedEarly = true;
    impl_->StopReading();
    RowsRead(Qt::QueuedConnection);
  });
  d.background->WaitForFirst(kFirstRows, Clock::now() + kFirstRowsWait);
  d.TakeFound();
}

void Query::TakeArrived() {
  Impl& d = *impl_;
  if (!d.background) return;
  try {
    d.TakeFound();
  } catch (const EngineError& error) {
    emit ReadFailed(QString::fromUtf8(error.what()));
  }
  RowsRead(Qt::DirectConnection);
}

void Query::ReadRest() {
  Impl& d = *impl_;
  if (d.background) {
    d.background->WaitForEnd();
    d.TakeFound();
    RowsRead(Qt::QueuedConnection);
    return;
  }
  if (!d.reading) return;
  d.ReadRowids(std::nullopt);
  RowsRead(Qt::QueuedConnection);
}

void Query::ReadSlice() {
  Impl& d = *impl_;
  // The event loop turns while a statement waits for the database; the list goes on after it.
  if (!d.reading || WaitingNow()) return;
  try {
    d.ReadRowids(Clock::now() + kSliceTime);
  } catch (const EngineError& error) {
    emit ReadFailed(QString::fromUtf8(error.what()));
  } catch (const work::WorkCancelled&) {
    // The user stopped a database that kept the list waiting: the rows read so far stay.
  }
  RowsRead(Qt::DirectConnection);
}

void Query::RowsRead(Qt::ConnectionType notice) {
  Impl& d = *impl_;
  // The list can run empty while rows are still to come, for instance when ForgetRecord drops the
  // only loaded one; the first row to arrive then becomes current.
  const bool first = d.snapshot.current < 0 && d.snapshot.Count() > 0;
  if (first && d.state == DataSetState::Browse) {
    d.snapshot.current = 0;
    d.LoadCurrent();
  }
  // Told later when reading was forced from inside another operation.
  QMetaObject::invokeMethod(
      this,
      [this, first] {
        emit RowsLoaded();
        if (first) emit DataChanged();
      },
      notice);
}

int Query::RecNo() const {
  return impl_->snapshot.current;
}

void Query::MoveTo(int row) {
  Impl& d = *impl_;
  if (!d.active) return;
  // A row past the loaded ones forces the rest to be read before the target is limited to the
  // list: with 5 rows in all, 9 leads to row 4 and -1 to row 0.
  if (row >= d.snapshot.Count()) ReadRest();
  if (d.snapshot.Count() == 0) return;
  const int target = std::clamp(row, 0, d.snapshot.Count() - 1);
  if (target == d.snapshot.current) return;
  // Leaving an edited row posts it. If the post throws, the current row and its edits stay as they
  // were.
  if (d.state != DataSetState::Browse) Post();
  // Post runs signal handlers that may change the list, so the target is fitted to the count
  // again.
  d.snapshot.current = std::clamp(target, 0, d.snapshot.Count() - 1);
  d.LoadCurrent();
  emit DataChanged();
}

DataSetState Query::State() const {
  return impl_->state;
}

bool Query::CanModify() const {
  return !impl_->snapshot.source.isEmpty();
}

void Query::Edit() {
  Impl& d = *impl_;
  if (!d.active) throw EngineError(d.FileName() + ": cannot edit: the query is not open");
  if (d.state != DataSetState::Browse) return;
  if (d.snapshot.Count() == 0) ReadRest();
  // With no row to edit, a blank one is put in the list and marked as not stored. Its rowid 0 is a
  // placeholder that KeepCurrentRowid replaces after the post; Cancel takes the row out again.
  if (d.snapshot.Count() == 0) {
    if (d.snapshot.Keyed()) {
      d.snapshot.rowids.push_back(0);
    } else {
      d.snapshot.kept.emplace_back(d.snapshot.fields.size());
    }
    d.snapshot.row = {std::vector<QVariant>(d.snapshot.fields.size()), 0, false};
    d.snapshot.current = 0;
    d.state = DataSetState::Insert;
    emit StateChanged();
    emit DataChanged();
    return;
  }
  d.state = DataSetState::Edit;
  emit StateChanged();
}

void Query::Post(PostMode mode) {
  Impl& d = *impl_;
  if (!d.Editing()) {
    throw EngineError(d.FileName() + ": cannot post: the record is not being edited");
  }
  // Lets the handlers of UpdateRecord hand in what they still hold, before the edits are written.
  CollectEdits();
  ReadValues read;
  const Row& row = *d.snapshot.CurrentRow();
  // In Checked mode WriteRow also gets the values this row was read with. A long field is included
  // only if it was fetched, because otherwise there is no earlier value to give. In any other mode
  // the loop ends at once and `read` stays empty.
  for (int field = 0; mode == PostMode::Checked && field < FieldCount(); ++field) {
    if (!d.snapshot.FieldAt(field).isLong) {
      read[field] = row.values[static_cast<std::size_t>(field)];
    } else if (const auto value = d.loaded.find(field); value != d.loaded.end()) {
      read[field] = value->second;
    }
  }
  // If this throws, the edits and the editing state are kept, so the user can correct the record
  // and post again.
  WriteRow(d.connection, d.snapshot, d.edits, read, d.sql.toStdString());
  d.KeepCurrentRowid();
  Finish(DataSetState::Browse);
}

void Query::PostAsNew() {
  Impl& d = *impl_;
  if (!d.Editing()) {
    throw EngineError(d.FileName() + ": cannot post: the record is not being edited");
  }
  CollectEdits();
  // Every value shown goes into the new row, not only the changed ones.
  for (int field = 0; field < FieldCount(); ++field) {
    // Left out are expressions without a column, fields already changed, blobs, and the key, which
    // would repeat that of the row shown.
    const Field& f = d.snapshot.FieldAt(field);
    if (f.column.isEmpty() || d.edits.values.contains(field) || d.edits.blobs.contains(field) ||
        d.edits.writers.contains(field) || f.isBlob || f.isKey) {
      continue;
    }
    // A long text not fetched yet is read here through the old row's rowid, so the copying has to
    // come before WriteRow.
    const QVariant shown = Value(field);
    if (shown.isValid()) d.edits.values[field] = shown;
  }
  Row& row = *d.snapshot.CurrentRow();
  row.stored = false;
  WriteRow(d.connection, d.snapshot, d.edits, {}, d.sql.toStdString());
  d.KeepCurrentRowid();
  Finish(DataSetState::Browse);
}

// Overwrites the fields that ReadStoredRow returns and leaves the others. A row not yet stored has
// nothing to read back. Pending edits are discarded by Finish.
void Query::RefreshRecord() {
  Impl& d = *impl_;
  Row* row = d.snapshot.CurrentRow();
  if (row == nullptr || !row->stored || d.snapshot.source.isEmpty()) return;
  for (const auto& [field, value] : ReadStoredRow(d.connection, d.snapshot, row->rowid)) {
    row->values[static_cast<std::size_t>(field)] = value;
  }
  d.cache.Clear();
  Finish(DataSetState::Browse);
}

// Takes the current row out of the list without touching the table.
void Query::ForgetRecord() {
  Impl& d = *impl_;
  if (d.snapshot.CurrentRow() == nullptr) return;
  d.EraseCurrent();
  Finish(DataSetState::Browse);
}

void Query::CollectEdits() {
  Impl& d = *impl_;
  if (!d.Editing()) return;
  d.collecting = true;
  // Clears the flag even when a handler throws; left set, it would silence DataChanged for later
  // SetValue calls.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{d.collecting};
  emit UpdateRecord();
}

// The edits and long values are cleared before the signals, so handlers that read the record get
// the stored values.
void Query::Finish(DataSetState state) {
  Impl& d = *impl_;
  d.edits.Clear();
  d.loaded.clear();
  d.state = state;
  emit StateChanged();
  emit DataChanged();
}

void Query::Cancel() {
  Impl& d = *impl_;
  if (d.state != DataSetState::Edit && d.state != DataSetState::Insert) return;
  // An inserted row exists only in the list and is removed. An edited one needs no undoing, as its
  // changes were held apart from its values.
  if (d.state == DataSetState::Insert) d.EraseCurrent();
  Finish(DataSetState::Browse);
}

void Query::Delete() {
  Impl& d = *impl_;
  if (!d.active || d.snapshot.current < 0) {
    throw EngineError(d.FileName() + ": cannot delete: there is no current record");
  }
  // A new row is not in the table yet, so dropping it from the list is all there is to delete.
  if (d.state == DataSetState::Insert) {
    Cancel();
    return;
  }
  if (d.snapshot.source.isEmpty()) {
    throw EngineError(d.FileName() +
                      ": the rows of this query cannot be deleted: " + d.sql.toStdString());
  }
  d.connection.PrepareForWrite();
  const QString sql =
      QStringLiteral("DELETE FROM %1 WHERE %2=?")
          .arg(QuoteIdentifier(d.snapshot.source), d.connection.RowidColumn(d.snapshot.source));
  const CursorPtr statement = d.connection.Prepare(sql.toStdString());
  statement->BindInt(1, d.snapshot.row.rowid);
  // The row leaves the list only after the statement has run; a failed delete leaves the snapshot
  // unchanged.
  statement->Run();
  d.EraseCurrent();
  Finish(DataSetState::Browse);
}

int Query::FieldCount() const {
  return static_cast<int>(impl_->snapshot.fields.size());
}

// Also catches the -1 that FieldIndex returns for an unknown name. A closed query has no fields,
// so every number is refused.
void Query::CheckField(int field) const {
  if (field < 0 || field >= FieldCount()) {
    throw EngineError(impl_->FileName() + ": no field number " + std::to_string(field) +
                      " in the query");
  }
}

QString Query::FieldName(int field) const {
  CheckField(field);
  return impl_->snapshot.FieldAt(field).name;
}

int Query::FieldIndex(const QString& name) const {
  const auto& fields = impl_->snapshot.fields;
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
  return impl_->snapshot.FieldAt(field).size;
}

bool Query::IsLongField(int field) const {
  CheckField(field);
  return impl_->snapshot.FieldAt(field).isLong;
}

bool Query::IsBlobField(int field) const {
  CheckField(field);
  return impl_->snapshot.FieldAt(field).isBlob;
}

QVariant Query::StoredLongValue(int field) const {
  const Impl& d = *impl_;
  if (const auto cached = d.loaded.find(field); cached != d.loaded.end()) return cached->second;
  const CursorPtr read = impl_->PrepareRowStatement(
      QuoteIdentifier(d.snapshot.FieldAt(field).column), d.snapshot.CurrentRow()->rowid);
  // A row no longer in the table gives an invalid value, which is remembered like any other until
  // another row is loaded or the edits are finished.
  const QVariant value = read->Step() ? read->Value(0) : QVariant();
  d.loaded[field] = value;
  return value;
}

QVariant Query::Value(int field) const {
  CheckField(field);
  const Impl& d = *impl_;
  const Row* row = d.snapshot.CurrentRow();
  if (row == nullptr) return {};
  // Pending changes win over stored values, so the caller sees the record as edited. A field with
  // a pending writer still gives its stored value.
  if (const auto blob = d.edits.blobs.find(field); blob != d.edits.blobs.end()) {
    return QByteArray(blob->second.data(), static_cast<qsizetype>(blob->second.size()));
  }
  if (const auto value = d.edits.values.find(field); value != d.edits.values.end())
    return value->second;
  if (d.snapshot.Deferred(field)) return StoredLongValue(field);
  return row->values[static_cast<std::size_t>(field)];
}

bool Query::IsNull(int field) const {
  CheckField(field);
  const Impl& d = *impl_;
  if (d.snapshot.CurrentRow() == nullptr) return true;
  // A pending blob counts as a value even when it is empty.
  if (d.edits.blobs.contains(field)) return false;
  // Asks the database for the null test alone, so that a long value is not fetched just to learn
  // whether it is there. A row that has vanished counts as null.
  if (d.snapshot.Deferred(field) && !d.edits.values.contains(field) && !d.loaded.contains(field)) {
    const CursorPtr read = impl_->PrepareRowStatement(
        QuoteIdentifier(d.snapshot.FieldAt(field).column) + QStringLiteral(" IS NULL"),
        d.snapshot.CurrentRow()->rowid);
    return !read->Step() || read->Int(0) != 0;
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
  impl_->edits.blobs.erase(field);
  impl_->edits.writers.erase(field);
  impl_->edits.values[field] = value;
  if (!impl_->collecting) emit DataChanged();
}

std::string Query::ReadBlob(int field) const {
  CheckField(field);
  const Impl& d = *impl_;
  if (d.snapshot.CurrentRow() == nullptr) return {};
  if (const auto blob = d.edits.blobs.find(field); blob != d.edits.blobs.end()) {
    return blob->second;
  }
  if (d.snapshot.Deferred(field) && !d.edits.values.contains(field) &&
      d.connection.Can().incrementalBlobs) {
    const Field& source = d.snapshot.FieldAt(field);
    const Blob blob =
        Blob::Open(d.connection, d.snapshot.source.toStdString(), source.column.toStdString(),
                   d.snapshot.CurrentRow()->rowid, false);
    // A NULL (or a number) cannot be opened as a blob; it is read as a value below.
    if (blob.Valid()) {
      std::string bytes(static_cast<std::size_t>(blob.Size()), '\0');
      blob.Read(bytes.data(), static_cast<int>(bytes.size()), 0);
      return bytes;
    }
  }
  const QVariant value = Value(field);
  const QByteArray bytes =
      value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The stream keeps a pointer to this query and must not outlive it. Nothing changes in the record
// until the stream is closed.
BlobWriteStream Query::OpenBlobWrite(int field) {
  CheckEditing(field, "write");
  if (impl_->snapshot.FieldAt(field).column.isEmpty()) {
    throw EngineError(impl_->FileName() + ": the field " + FieldName(field).toStdString() +
                      " is not a table column and cannot be written");
  }
  return BlobWriteStream(*this, field);
}

// Reached from the stream's destructor, hence noexcept. If the edit was cancelled or posted in the
// meantime, the bytes are dropped.
void Query::SetPendingBlob(int field, std::string&& bytes) noexcept {
  Impl& d = *impl_;
  if (d.state != DataSetState::Edit && d.state != DataSetState::Insert) return;
  d.edits.values.erase(field);
  d.edits.writers.erase(field);
  d.edits.blobs[field] = std::move(bytes);
}

void Query::SetFieldWriter(int field, FieldWriter writer) {
  CheckEditing(field, "write");
  Impl& d = *impl_;
  d.edits.values.erase(field);
  d.edits.blobs.erase(field);
  // The writer is not run here; it waits among the edits until Post hands them to WriteRow.
  d.edits.writers[field] = std::move(writer);
}

void Query::CheckValueLength(int field, std::size_t size) const {
  const std::int64_t limit = impl_->connection.MaxValueLength();
  if (static_cast<std::int64_t>(size) > limit) {
    throw EngineError(text::Message(
        QCoreApplication::translate("Query",
                                    "%1: значение поля %2 занимает %3 байт, а база данных "
                                    "принимает не больше %4 байт"),
        {impl_->FileName(), FieldName(field).toStdString(), std::to_string(size),
         std::to_string(limit)}));
  }
}

QVariant Query::CellValue(int row, int field) const {
  CheckField(field);
  const Impl& d = *impl_;
  // Compares with the loaded rows, not RecordCount, so painting a grid does not force the rest to
  // be read.
  if (row < 0 || row >= LoadedCount()) return {};
  const Field& f = d.snapshot.FieldAt(field);
  // Long fields show a fixed mark, also when they are null, because finding out would cost a query
  // per cell.
  if (f.isLong) return f.isBlob ? QStringLiteral("(BLOB)") : QStringLiteral("(MEMO)");
  const auto index = static_cast<std::size_t>(field);
  // The current row is answered from its own copy and the edits, which the cache does not hold.
  // This also keeps a new row's placeholder rowid from being looked up in the table.
  if (row == d.snapshot.current) {
    if (const auto value = d.edits.values.find(field); value != d.edits.values.end())
      return value->second;
    return d.snapshot.row.values[index];
  }
  if (d.snapshot.Keyed()) return d.cache.Values(d.connection, d.snapshot, row)[index];
  return d.snapshot.kept[static_cast<std::size_t>(row)][index];
}

}  // namespace velmora::db

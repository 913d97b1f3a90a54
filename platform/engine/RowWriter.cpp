/*
 * Writes the pending edits of a snapshot's current row to its source table: one INSERT or UPDATE,
 * then the blob contents and the field writers, in a single transaction. WriteRow drives the rest:
 * ChangedFields picks the fields, Checks the read values that guard them, WriteStatement builds
 * the SQL and BindChanged fills its placeholders. The last two walk the same lists, so their order
 * must stay in step. The row in memory is touched only after the commit, so a throw before that
 * leaves it as it was.
 */
#include "platform/engine/RowWriter.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <string>
#include <utility>

#include "platform/engine/Blob.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Tokens.h"
#include "platform/engine/Transaction.h"
#include "platform/engine/Values.h"
#include "platform/text/Message.h"

namespace velmora::db {
namespace {

// Blob values reach the table in pieces of this size, never bound as one value.
constexpr std::size_t kBlobChunk = std::size_t{16} << 20;

// Needs a current row. A field belongs in `values` or in `blobs`, not both, or its column would be
// named twice in the statement.
std::vector<int> ChangedFields(const Snapshot& snapshot, const EditBuffer& edits) {
  const Row& row = *snapshot.CurrentRow();
  std::vector<int> changed;
  for (const auto& [field, value] : edits.values) {
    // A new row or a long field has no value at hand to compare with, so its edit counts as
    // changed even if it equals what is stored.
    const bool known = row.stored && !snapshot.FieldAt(field).isLong;
    if (!known || !SameValue(value, row.values[static_cast<std::size_t>(field)])) {
      changed.push_back(field);
    }
  }
  for (const auto& entry : edits.blobs) changed.push_back(entry.first);
  return changed;
}

// The read values the update must still find, for the fields it changes.
std::vector<std::pair<int, QVariant>> Checks(const std::vector<int>& changed,
                                             const ReadValues& read) {
  std::vector<std::pair<int, QVariant>> checks;
  for (const int field : changed) {
    // A changed field without a read value goes unguarded; with `read` empty the update depends on
    // the rowid alone and overwrites what is stored.
    if (const auto value = read.find(field); value != read.end()) checks.push_back(*value);
  }
  return checks;
}

// In a file a blob is written as a zeroblob of its length and filled in afterwards; a server
// takes it as a value.
QString WriteStatement(Connection& connection, const Snapshot& snapshot,
                       const std::vector<int>& changed, const EditBuffer& edits,
                       const std::vector<std::pair<int, QVariant>>& checks) {
  // With a changed field a that is checked and a blob b, a file gets, quoting aside: UPDATE t SET
  // a=?,b=zeroblob(?) WHERE rowid=? AND a IS ?
  QStringList columns;
  QStringList values;
  const bool zeroblobs = connection.Can().incrementalBlobs;
  for (const int field : changed) {
    columns << QuoteIdentifier(snapshot.FieldAt(field).column);
    values << (zeroblobs && edits.blobs.contains(field) ? QStringLiteral("zeroblob(?)")
                                                        : QStringLiteral("?"));
  }
  const QString table = QuoteIdentifier(snapshot.source);
  // A plain = is never true for NULL, so a field read as NULL would look like a conflict; these
  // operators treat two NULLs as equal.
  const QString same = connection.Can().sql == SqlDialect::Sqlite
                           ? QStringLiteral("IS")
                           : QStringLiteral("IS NOT DISTINCT FROM");
  if (snapshot.CurrentRow()->stored) {
    QStringList assignments;
    for (qsizetype i = 0; i < columns.size(); ++i) assignments << columns[i] + u'=' + values[i];
    QString conditions;
    for (const auto& check : checks) {
      conditions += QStringLiteral(" AND %1 %2 ?")
                        .arg(QuoteIdentifier(snapshot.FieldAt(check.first).column), same);
    }
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3=?%4")
        .arg(table, assignments.join(u','), connection.RowidColumn(snapshot.source), conditions);
  }
  // A new row with nothing set is still inserted; an empty column list would not be valid SQL.
  if (changed.empty()) return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
  return QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
      .arg(table, columns.join(u','), values.join(u','));
}

// Placeholders count from 1: the changed fields, then the rowid, then the checks. Two changed
// fields with one check take 1 and 2, the rowid 3 and the check 4.
void BindChanged(Connection& connection, Cursor& statement, const Row& row,
                 const std::vector<int>& changed, const EditBuffer& edits,
                 const std::vector<std::pair<int, QVariant>>& checks) {
  int index = 1;
  for (const int field : changed) {
    if (const auto blob = edits.blobs.find(field); blob != edits.blobs.end()) {
      const std::string& bytes = blob->second;
      if (!connection.Can().incrementalBlobs) {
        // The QByteArray only points at the bytes, so `edits` must stay unchanged until the
        // statement has run.
        statement.Bind(index++,
                       QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
      } else {
        // Only the length is bound here; StoreBlobs fills in the content once the row exists.
        statement.BindInt(index++, static_cast<std::int64_t>(bytes.size()));
      }
    } else {
      statement.Bind(index++, edits.values.at(field));
    }
  }
  if (!row.stored) return;
  statement.BindInt(index++, row.rowid);
  for (const auto& check : checks) statement.Bind(index++, check.second);
}

bool RowExists(Connection& connection, const Snapshot& snapshot, std::int64_t rowid) {
  const QString sql =
      QStringLiteral("SELECT 1 FROM %1 WHERE %2=?")
          .arg(QuoteIdentifier(snapshot.source), connection.RowidColumn(snapshot.source));
  const CursorPtr exists = connection.Prepare(sql.toStdString());
  exists->BindInt(1, rowid);
  return exists->Step();
}

// An update that matched nothing does not say why, so the rowid is looked up again to tell a
// changed row from a deleted one.
[[noreturn]] void Refuse(Connection& connection, const Snapshot& snapshot, std::int64_t rowid) {
  const std::string file = connection.File().string();
  const std::string number = std::to_string(rowid);
  const std::string table = snapshot.source.toStdString();
  if (RowExists(connection, snapshot, rowid)) {
    throw RowConflict(
        text::Message(
            QCoreApplication::translate(
                "RowWriter",
                "%1: запись %2 таблицы %3 изменена другой программой после того, как была "
                "прочитана"),
            {file, number, table}),
        RowConflict::Kind::Changed);
  }
  throw RowConflict(
      text::Message(QCoreApplication::translate(
                        "RowWriter", "%1: запись %2 таблицы %3 удалена другой программой"),
                    {file, number, table}),
      RowConflict::Kind::Deleted);
}

void StoreBlobs(Connection& connection, const Snapshot& snapshot, const EditBuffer& edits,
                std::int64_t rowid) {
  if (!connection.Can().incrementalBlobs) return;
  for (const auto& [field, bytes] : edits.blobs) {
    // A zeroblob of length 0 is already the whole value.
    if (bytes.empty()) continue;
    const Field& target = snapshot.FieldAt(field);
    // Incremental writing cannot resize a blob, so this relies on the statement having stored a
    // zeroblob of exactly this length.
    Blob blob = Blob::Open(connection, snapshot.source.toStdString(), target.column.toStdString(),
                           rowid, true);
    if (!blob.Valid()) connection.Fail("writing the field " + target.name.toStdString());
    // 40 MiB goes out as 16, 16 and 8 MiB at offsets 0, 16 and 32 MiB.
    for (std::size_t offset = 0; offset < bytes.size(); offset += kBlobChunk) {
      const std::size_t size = std::min(kBlobChunk, bytes.size() - offset);
      blob.Write(bytes.data() + offset, static_cast<int>(size), static_cast<int>(offset));
    }
  }
}

}  // namespace

// Pairs each short field's index with its stored value. The result is empty when the row is gone,
// and also when all fields are long.
std::vector<std::pair<int, QVariant>> ReadStoredRow(Connection& connection,
                                                    const Snapshot& snapshot, std::int64_t rowid) {
  std::vector<int> fields;
  QStringList columns;
  for (int f = 0; f < static_cast<int>(snapshot.fields.size()); ++f) {
    if (snapshot.FieldAt(f).isLong) continue;
    fields.push_back(f);
    columns << QuoteIdentifier(snapshot.FieldAt(f).column);
  }
  std::vector<std::pair<int, QVariant>> stored;
  if (columns.isEmpty()) return stored;
  const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3=?")
                          .arg(columns.join(u','), QuoteIdentifier(snapshot.source),
                               connection.RowidColumn(snapshot.source));
  const CursorPtr read = connection.Prepare(sql.toStdString());
  read->BindInt(1, rowid);
  if (!read->Step()) return stored;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    // Result columns skip the long fields: if field 1 of three is long, column 1 belongs to field
    // 2.
    stored.emplace_back(fields[static_cast<std::size_t>(i)], read->Value(i));
  }
  return stored;
}

void WriteRow(Connection& connection, Snapshot& snapshot, const EditBuffer& edits,
              const ReadValues& read, const std::string& statement) {
  Row& row = *snapshot.CurrentRow();
  const std::vector<int> changed = ChangedFields(snapshot, edits);
  // A new row goes on even without changes, and so does a stored row that only has writers
  // pending.
  if (changed.empty() && row.stored && edits.writers.empty()) return;
  const std::string file = connection.File().string();
  if (snapshot.source.isEmpty()) {
    throw EngineError(
        text::Message(
            QCoreApplication::translate("RowWriter", "%1: строки этого запроса нельзя изменить"),
            {file}),
        text::Message(QCoreApplication::translate("Connection", "Запрос: %1"), {statement}));
  }

  const auto checks = Checks(changed, read);
  Transaction transaction(connection);
  // With only writers pending no UPDATE runs that could reveal a deleted row, so its existence is
  // checked here.
  if (changed.empty() && row.stored) {
    if (!RowExists(connection, snapshot, row.rowid)) Refuse(connection, snapshot, row.rowid);
  } else {
    const CursorPtr write = connection.Prepare(
        WriteStatement(connection, snapshot, changed, edits, checks).toStdString());
    BindChanged(connection, *write, row, changed, edits, checks);
    write->Run();
    // No row matched: either the rowid is gone or a checked field no longer holds the value that
    // was read.
    if (row.stored && connection.Changes() == 0) Refuse(connection, snapshot, row.rowid);
  }
  // Taken before the writers run, since an insert of theirs could change the last rowid.
  const std::int64_t rowid = row.stored ? row.rowid : connection.LastInsertRowid();
  StoreBlobs(connection, snapshot, edits, rowid);
  for (const auto& entry : edits.writers) entry.second(rowid);
  // Read back after the writers and inside the transaction, because defaults, type conversion or
  // triggers can make the stored values differ from those bound.
  const auto stored = ReadStoredRow(connection, snapshot, rowid);
  transaction.Commit();

  for (const auto& [field, value] : stored) row.values[static_cast<std::size_t>(field)] = value;
  row.rowid = rowid;
  row.stored = true;
}

}  // namespace velmora::db

/*
 * Stores, replaces and reopens the package of an article, either as one value in the article's row
 * or as numbered rows of package_parts. StorePackage first removes the old parts and the old mark,
 * then picks the place by comparing the size with ValueRoom. Reading goes the other way: PartsKey
 * turns an article into the key its parts lie under, PartsUnder lists them, and the value is read
 * only when that list is empty. Leftover parts would therefore hide a newly written value. The
 * writers expect the caller's transaction, and the sources read through the caller's connection.
 */
#include "table/PackageStore.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "package/FileIo.h"
#include "platform/engine/Blob.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/text/Message.h"
#include "table/CatalogueDialect.h"
#include "table/PackageStarts.h"

namespace velmora::table {
namespace {

// Small enough to be written and read in one step without holding the window up, large enough
// that a package of gigabytes needs only hundreds of rows.
constexpr std::int64_t kLargestPart = std::int64_t{4} << 20;

constexpr char kPartsTable[] = "package_parts";

// SQLite's limit for one value bounds the whole row: a record header, at most nine bytes a
// column and the row's other values come on top of the package.
constexpr std::int64_t kRowOverhead = 128;

bool HasPartsTable(db::Connection& connection) {
  return connection.HasTable(QString::fromLatin1(kPartsTable));
}

bool HasMarksTable(db::Connection& connection) {
  return connection.HasTable(QStringLiteral("package_marks"));
}

// The marks table decides whether PartsSchema runs, so a catalogue that has package_parts but no
// package_marks gets the schema as well. The table of starts is ensured on each call, apart from
// the other two.
void CreatePartsTables(db::Connection& connection) {
  if (!HasMarksTable(connection)) connection.Execute(DialectOf(connection).PartsSchema());
  EnsureStartsTable(connection);
}

void Run(db::Connection& connection, const std::string& sql, std::int64_t id) {
  const db::CursorPtr statement = connection.Prepare(sql);
  statement->BindInt(1, id);
  statement->Run();
}

// The largest value a package may take: a value that cannot be written in place goes in one
// statement, so a package larger than a part is stored in parts then, and is never whole in
// memory.
std::int64_t ValueLimit(db::Connection& connection) {
  // Without incremental blobs the overhead is added because both callers take it off again:
  // 4194304 + 128 - 128 leaves exactly one full part.
  return connection.Can().incrementalBlobs ? connection.MaxValueLength()
                                           : kLargestPart + kRowOverhead;
}

// The bytes are counted before the cancel check, so a cancel that throws here still has the piece
// just stored in its count.
void Moved(work::Progress* progress, std::size_t bytes) {
  if (progress != nullptr) progress->AddBytes(bytes);
  work::ThrowIfCancelled(progress);
}

// The bytes the article's row holds besides its package, where the bound is the whole row's.
std::int64_t OtherValues(db::Connection& connection, std::int64_t id) {
  if (connection.Can().valuesBoundedAlone) return 0;
  // The length of a text counts characters while the row's limit counts bytes; cast to BLOB, a
  // two-letter Cyrillic name counts as 4 in UTF-8 instead of 2. A NULL column adds 0, and so does
  // a missing row.
  const db::CursorPtr sizes = connection.Prepare(
      "SELECT coalesce(length(CAST(nameitem AS BLOB)),0) + coalesce(length(CAST(item AS BLOB)),0)"
      " + coalesce(length(CAST(spisfiles AS BLOB)),0) FROM [table] WHERE id=?");
  sizes->BindInt(1, id);
  return sizes->Step() ? sizes->Int(0) : 0;
}

// A package stays in its value up to one part's size, so that one grown past it moves into parts
// once, at a cost bounded by a part, and grows by its new entries alone after that.
std::int64_t ValueRoom(db::Connection& connection, std::int64_t id) {
  // The result can be negative. With a limit of 1000 bytes and other values of 900 bytes, 1000 -
  // 128 - 900 gives -28, so callers test the sign before casting to unsigned.
  return std::min(PackagePartSize(connection), ValueLimit(connection) - kRowOverhead -
                                                   (id > 0 ? OtherValues(connection, id) : 0));
}

// Holds the whole package in memory, which ValueRoom bounds to one part. The source is read in
// full before the UPDATE runs, so one that ends early throws before the new value is written.
void StoreAsOneValue(db::Connection& connection, std::int64_t id, package::ByteSource& source,
                     work::Progress* progress) {
  std::string bytes(static_cast<std::size_t>(source.Size()), '\0');
  ReadExactly(source, 0, bytes.data(), bytes.size());
  const db::CursorPtr update = connection.Prepare("UPDATE [table] SET file=? WHERE id=?");
  update->BindBytes(1, bytes);
  update->BindInt(2, id);
  update->Run();
  Moved(progress, bytes.size());
}

void StoreInValue(db::Connection& connection, std::int64_t id, package::ByteSource& source,
                  work::Progress* progress) {
  if (!connection.Can().incrementalBlobs) {
    StoreAsOneValue(connection, id, source, progress);
    return;
  }
  const std::uint64_t size = source.Size();
  // An incremental blob handle can overwrite bytes but cannot change a value's length, so the
  // UPDATE reserves the full length first and the handle is opened on the result.
  const db::CursorPtr update =
      connection.Prepare("UPDATE [table] SET file=zeroblob(?1) WHERE id=?2");
  update->BindInt(1, static_cast<std::int64_t>(size));
  update->BindInt(2, id);
  update->Run();
  if (size == 0) return;
  db::Blob blob = db::Blob::Open(connection, "table", "file", id, true);
  if (!blob.Valid()) {
    connection.Fail(QCoreApplication::translate("PackageStore", "запись пакета").toStdString());
  }
  std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kLargestPart)), '\0');
  // StorePackage sends no more than one part here, so the buffer takes the whole package, the loop
  // runs once and the casts to int fit.
  for (std::uint64_t offset = 0; offset < size; offset += piece.size()) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - offset));
    ReadExactly(source, offset, piece.data(), count);
    blob.Write(piece.data(), static_cast<int>(count), static_cast<int>(offset));
    Moved(progress, count);
  }
}

// The parts go under the article's own id. That is the key PartsKey returns only while the article
// has no mark, which StorePackage has deleted by now.
void StoreInParts(db::Connection& connection, std::int64_t id, package::ByteSource& source,
                  work::Progress* progress) {
  CreatePartsTables(connection);
  Run(connection, "UPDATE [table] SET file=NULL WHERE id=?1", id);
  const std::uint64_t size = source.Size();
  const auto partSize = static_cast<std::uint64_t>(PackagePartSize(connection));
  PartInserter inserter(connection, id, source, partSize);
  std::int64_t part = 0;
  // Parts are numbered from 0 and only the last may be shorter: 10000000 bytes in parts of 4194304
  // give two full ones and a third of 1611392. An empty source gets no part at all.
  for (std::uint64_t offset = 0; offset < size; offset += partSize, ++part) {
    const auto count = static_cast<std::size_t>(std::min(partSize, size - offset));
    inserter.Insert(part, offset, count);
    Moved(progress, count);
  }
  // The part size is passed on because a start is kept as a part number and a place inside that
  // part, so it must match the split made above.
  WriteEntryStarts(connection, id, source, partSize);
}

// One value of the catalogue, read through an incremental blob handle.
class ValueSource final : public package::ByteSource {
 public:
  ValueSource(db::Connection& connection, const char* table, const char* column, std::int64_t rowid)
      : blob_(db::Blob::Open(connection, table, column, rowid, false)) {}

  // A handle that is not valid counts as an empty value, and ReadAt then reports the end at once
  // instead of touching the handle.
  std::uint64_t Size() const override {
    return blob_.Valid() ? static_cast<std::uint64_t>(blob_.Size()) : 0;
  }

  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    const std::uint64_t size = Size();
    if (offset >= size) return 0;
    const auto count = static_cast<int>(std::min<std::uint64_t>(n, size - offset));
    // Readers of a ByteSource expect -1 with errno set, so the engine's exception is turned into
    // that form here; ReadExactly turns it back into an EngineError.
    try {
      blob_.Read(into, count, static_cast<int>(offset));
    } catch (const db::EngineError&) {
      errno = EIO;
      return -1;
    }
    return count;
  }

 private:
  db::Blob blob_;
};

// The parts of a package under `key` in order, each opened when a read reaches it.
class PartsSource final : public package::ByteSource {
 public:
  PartsSource(db::Connection& connection, std::int64_t key, std::vector<StoredPart> parts)
      : connection_(connection), key_(key), parts_(std::move(parts)) {}

  std::uint64_t Size() const override { return parts_.empty() ? 0 : parts_.back().end; }

  // Finds the first part that ends after the offset. With ends at 100 and 250, offset 100 belongs
  // to the second part, at place 0, and a part of no bytes is passed over. A read stops at its
  // part's end, so the caller may get fewer bytes than it asked for.
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    const auto after =
        std::upper_bound(parts_.begin(), parts_.end(), offset,
                         [](std::uint64_t at, const StoredPart& part) { return at < part.end; });
    if (after == parts_.end()) return 0;
    const auto index = static_cast<std::size_t>(after - parts_.begin());
    if (index != openIndex_) {
      // One handle is kept, so reading in order opens each part once. The index is set after the
      // open, so if opening throws it still names the handle held.
      open_ = std::make_unique<ValueSource>(connection_, kPartsTable, "bytes", after->rowid);
      openIndex_ = index;
    }
    return open_->ReadAt(offset - StartOf(index), into,
                         std::min<std::uint64_t>(n, after->end - offset));
  }

  // Turns a stored start into an offset in the whole package: with parts ending at 100 and 250,
  // place 20 of the second part becomes 120. A start whose part is gone, or whose place lies past
  // the part's end, is ignored. The binary search relies on the parts being sorted by number.
  std::optional<package::KnownEntry> KnownEntryBefore(std::size_t index) override {
    const auto start = StartBefore(connection_, key_, index);
    if (!start) return std::nullopt;
    const auto part = std::lower_bound(
        parts_.begin(), parts_.end(), start->part,
        [](const StoredPart& held, std::int64_t number) { return held.number < number; });
    if (part == parts_.end() || part->number != start->part) return std::nullopt;
    const std::uint64_t offset =
        StartOf(static_cast<std::size_t>(part - parts_.begin())) + start->place;
    if (offset >= part->end) return std::nullopt;
    return package::KnownEntry{start->entry, offset, start->check};
  }

 private:
  std::uint64_t StartOf(std::size_t index) const { return index == 0 ? 0 : parts_[index - 1].end; }

  db::Connection& connection_;
  std::int64_t key_;
  std::vector<StoredPart> parts_;
  std::unique_ptr<ValueSource> open_;
  std::size_t openIndex_ = SIZE_MAX;
};

}  // namespace

void ReadExactly(package::ByteSource& source, std::uint64_t offset, char* into, std::size_t size) {
  std::size_t done = 0;
  // A source may return less than it was asked for, as PartsSource does at the end of a part, so
  // the loop asks for the rest. Zero means the source ended early, and a negative result leaves
  // its cause in errno.
  while (done < size) {
    const std::int64_t got = source.ReadAt(offset + done, into + done, size - done);
    if (got <= 0) {
      const std::string reason =
          got < 0 ? package::ErrorText(errno)
                  : QCoreApplication::translate("PackageStore", "файл короче пакета").toStdString();
      throw db::EngineError(text::Message(
          QCoreApplication::translate("PackageStore", "Пакет не прочитан из временного файла: %1"),
          {reason}));
    }
    done += static_cast<std::size_t>(got);
  }
}

// The INSERT is prepared here, so package_parts must already exist. The buffer is no larger than
// the package: 1000 bytes with parts of 4194304 take a buffer of 1000. The source is held by
// reference and must outlive this object.
PartInserter::PartInserter(db::Connection& connection, std::int64_t key,
                           package::ByteSource& source, std::uint64_t partSize)
    : connection_(connection),
      key_(key),
      source_(source),
      insert_(connection.Prepare("INSERT INTO package_parts(article, part, bytes) VALUES(?,?,?)")),
      piece_(static_cast<std::size_t>(std::min(partSize, source.Size())), '\0') {}

void PartInserter::Insert(std::int64_t index, std::uint64_t offset, std::size_t count) {
  ReadExactly(source_, offset, piece_.data(), count);
  // SQLite refuses new bindings on a statement that has run and was not reset.
  insert_->Reset();
  insert_->BindInt(1, key_);
  insert_->BindInt(2, index);
  // Only the first `count` bytes are bound, because after a shorter last part is read the buffer's
  // tail still holds bytes of the part before.
  insert_->BindBytes(3, std::string_view(piece_.data(), count));
  insert_->Run();
}

package::LeftOutFiles CatalogueFiles(const std::filesystem::path& catalogue) {
  package::LeftOutFiles files;
  const std::filesystem::path absolute = std::filesystem::absolute(catalogue);
  // The folder is identified by device and inode, and stat follows links, so the same folder gives
  // the same pair whatever path leads to it.
  struct stat st {};
  if (::stat(absolute.parent_path().c_str(), &st) != 0) return files;
  files.dev = st.st_dev;
  files.ino = st.st_ino;
  const std::string name = absolute.filename().string();
  files.names = {name, name + "-journal", name + "-wal", name + "-shm", name + kMarkLocksSuffix};
  return files;
}

std::uint64_t PackageRoom(db::Connection& connection, std::int64_t id) {
  const std::int64_t room = ValueRoom(connection, id);
  // Cast as it is, a negative room would become a huge unsigned number and let any package pass as
  // fitting.
  return room > 0 ? static_cast<std::uint64_t>(room) : 0;
}

std::int64_t PartsKey(db::Connection& connection, std::int64_t id) {
  if (!HasMarksTable(connection)) return id;
  const db::CursorPtr mark = connection.Prepare("SELECT mark FROM package_marks WHERE article=?");
  mark->BindInt(1, id);
  return mark->Step() ? mark->Int(0) : id;
}

// Only the mark is written and no part is copied, so the cost does not depend on the package's
// size. A second call for the same article replaces its mark. The value is set to NULL so that the
// old package does not stay in the row.
void TakeParts(db::Connection& connection, std::int64_t id, std::int64_t mark) {
  CreatePartsTables(connection);
  Run(connection, "UPDATE [table] SET file=NULL WHERE id=?1", id);
  const db::CursorPtr take = connection.Prepare(
      "INSERT INTO package_marks(article, mark) VALUES(?, ?) "
      "ON CONFLICT(article) DO UPDATE SET mark=excluded.mark");
  take->BindInt(1, id);
  take->BindInt(2, mark);
  take->Run();
}

void EnsurePartsTables(db::Connection& connection) {
  CreatePartsTables(connection);
}

std::int64_t PackagePartSize(db::Connection& connection) {
  // The part size is at least 1, because StoreInParts advances by it and would never end with 0. A
  // limit of 1000 bytes gives parts of 872.
  return std::max<std::int64_t>(1, std::min(kLargestPart, ValueLimit(connection) - kRowOverhead));
}

void StorePackage(db::Connection& connection, std::int64_t id, package::ByteSource& source,
                  work::Progress* progress) {
  if (progress != nullptr) progress->SetByteTotal(source.Size());
  // Old parts under the article's id must go even when the new package will fit the value, since
  // OpenStoredPackage prefers parts to the value.
  if (HasPartsTable(connection)) {
    Run(connection, "DELETE FROM package_parts WHERE article=?1", id);
    DropEntryStarts(connection, id);
  }
  // Parts under a mark are left to the sweep: deleting gigabytes would hold this transaction.
  if (HasMarksTable(connection)) Run(connection, "DELETE FROM package_marks WHERE article=?1", id);
  const std::int64_t room = ValueRoom(connection, id);
  // The sign is tested before the cast. A negative room sends even an empty package to
  // StoreInParts, which then leaves the value NULL and inserts nothing.
  if (room >= 0 && source.Size() <= static_cast<std::uint64_t>(room)) {
    StoreInValue(connection, id, source, progress);
  } else {
    StoreInParts(connection, id, source, progress);
  }
}

namespace {

std::vector<StoredPart> PartsUnder(db::Connection& connection, std::int64_t key) {
  std::vector<StoredPart> found;
  if (!HasPartsTable(connection)) return found;
  const QString rowid = connection.RowidColumn(QString::fromLatin1(kPartsTable));
  const db::CursorPtr parts = connection.Prepare(
      QStringLiteral(
          "SELECT part, %1, length(bytes) FROM package_parts WHERE article=? ORDER BY part")
          .arg(rowid)
          .toStdString());
  parts->BindInt(1, key);
  std::uint64_t end = 0;
  while (parts->Step()) {
    // The ends are running sums, so lengths of 100 and 150 give 100 and 250. The binary searches
    // in PartsSource depend on this order.
    end += static_cast<std::uint64_t>(parts->Int(2));
    found.push_back({parts->Int(0), parts->Int(1), end});
  }
  return found;
}

}  // namespace

std::vector<StoredPart> StoredParts(db::Connection& connection, std::int64_t id) {
  return PartsUnder(connection, PartsKey(connection, id));
}

std::unique_ptr<package::ByteSource> OpenParts(db::Connection& connection, std::int64_t key) {
  std::vector<StoredPart> found = PartsUnder(connection, key);
  if (found.empty()) return nullptr;
  // The list is taken once, so parts appended later are not seen by a source already open.
  return std::make_unique<PartsSource>(connection, key, std::move(found));
}

std::unique_ptr<package::ByteSource> OpenStoredPackage(db::Connection& connection,
                                                       std::int64_t id) {
  if (auto parts = OpenParts(connection, PartsKey(connection, id))) return parts;
  return std::make_unique<ValueSource>(connection, "table", "file", id);
}

}  // namespace velmora::table

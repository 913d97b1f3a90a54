/*
 * Grows a package stored in parts without rewriting the parts it already has. ReadPackageBase
 * takes a snapshot of the stored package; AppendPartsOf or AppendFrom later compares the package
 * with that snapshot, records where the new entries begin, puts their parts after the last one and
 * writes the new FileCount last. For reading, AppendedPackage presents base and additions as one
 * package with the new count, and AddedEntriesOf presents the additions alone behind a header of
 * their own. Both writers run inside the caller's transaction, which has to undo the parts if a
 * later step throws.
 */
#include "table/PackageAppend.h"

#include <QCoreApplication>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "package/FilePackage.h"
#include "platform/engine/Blob.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "table/PackageStarts.h"
#include "table/PackageStore.h"

namespace velmora::table {
namespace {

// FileCount is the header's last field.
constexpr std::uint64_t kCountAt = package::kPackageHeaderSize - package::kInt32Size;

std::string CountBytes(std::int32_t count) {
  std::string bytes;
  package::WriteInt32(bytes, count);
  return bytes;
}

// Reads the lowest byte first in the file, so the loop goes from the last byte down: 2C 01 00 00
// gives 0, 0, 1, then 256 + 44 = 300.
std::int32_t CountOf(const char* bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = package::kInt32Size; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return static_cast<std::int32_t>(value);
}

// Shows the base and the added bytes as one package. The stored base still has its old FileCount,
// so the new one is laid over the bytes as they are read and nothing is written. The added source
// has no header of its own: its byte 0 is the package's byte baseSize_.
class AppendedSource final : public package::ByteSource {
 public:
  AppendedSource(std::unique_ptr<package::ByteSource> base, std::uint64_t baseSize,
                 std::int32_t count, std::unique_ptr<package::ByteSource> added)
      : base_(std::move(base)),
        baseSize_(baseSize),
        count_(CountBytes(count)),
        added_(std::move(added)) {}

  std::uint64_t Size() const override { return baseSize_ + added_->Size(); }

  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    if (offset >= baseSize_) return added_->ReadAt(offset - baseSize_, into, n);
    // A read stops at the end of the base and comes back short: with a base of 100 bytes, 50 bytes
    // asked for at 90 give at most 10, and the next read, at 100, starts at byte 0 of the added
    // source.
    const std::int64_t got = base_->ReadAt(
        offset, into, static_cast<std::size_t>(std::min<std::uint64_t>(n, baseSize_ - offset)));
    if (got > 0) PutCount(offset, into, static_cast<std::uint64_t>(got));
    return got;
  }

  // The base's entries lie where they lay in it.
  std::optional<package::KnownEntry> KnownEntryBefore(std::size_t index) override {
    return base_->KnownEntryBefore(index);
  }

 private:
  // The bytes of FileCount among those read at `offset`.
  void PutCount(std::uint64_t offset, char* into, std::uint64_t got) const {
    // The overlap of the read with the count's bytes. A read that begins two bytes into the count
    // gets count_[2] at into[0]; one that misses the count has from >= to and is left alone.
    const std::uint64_t from = std::max(offset, kCountAt);
    const std::uint64_t to = std::min(offset + got, kCountAt + count_.size());
    for (std::uint64_t at = from; at < to; ++at) into[at - offset] = count_[at - kCountAt];
  }

  std::unique_ptr<package::ByteSource> base_;
  std::uint64_t baseSize_;
  std::string count_;
  std::unique_ptr<package::ByteSource> added_;
};

// A header counting the added entries, then their bytes as the package holds them.
class AddedSource final : public package::ByteSource {
 public:
  AddedSource(package::ByteSource& package, std::uint64_t from, std::int32_t count)
      : package_(package), from_(from) {
    package::WriteCountedString(header_, package::kPackageMethod);
    package::WriteCountedString(header_, package::kPackageMethodVersion);
    package::WriteInt32(header_, count);
  }

  std::uint64_t Size() const override {
    // A package shorter than from_ counts as having no added bytes, as the unsigned subtraction
    // would otherwise wrap to a huge size.
    return header_.size() + (package_.Size() > from_ ? package_.Size() - from_ : 0);
  }

  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    // Past the header, offsets shift to the added entries: with a header of 40 bytes and from_ at
    // 1000, offset 45 reads the package at 1005. A read that begins in the header ends with it and
    // may be short.
    if (offset >= header_.size()) return package_.ReadAt(from_ + offset - header_.size(), into, n);
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, header_.size() - offset));
    std::copy_n(header_.data() + offset, count, into);
    return static_cast<std::int64_t>(count);
  }

 private:
  package::ByteSource& package_;
  std::uint64_t from_;
  std::string header_;
};

struct Part {
  std::int64_t rowid = 0;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

// The first parts under `key`, up to the one holding the end of FileCount.
std::vector<Part> HeaderParts(db::Connection& connection, std::int64_t key) {
  const QString rowid = connection.RowidColumn(QStringLiteral("package_parts"));
  const db::CursorPtr parts = connection.Prepare(
      QStringLiteral("SELECT %1, length(bytes) FROM package_parts WHERE article=? ORDER BY part")
          .arg(rowid)
          .toStdString());
  parts->BindInt(1, key);
  std::vector<Part> header;
  std::uint64_t start = 0;
  // Each start is the sum of the sizes before it, which is why the query orders by part. If a
  // header took 25 bytes and parts held 10, this would take the parts starting at 0, 10 and 20 and
  // stop.
  while (start < package::kPackageHeaderSize && parts->Step()) {
    const auto size = static_cast<std::uint64_t>(parts->Int(1));
    header.push_back({parts->Int(0), start, size});
    start += size;
  }
  return header;
}

// A part rewritten whole where the catalogue cannot write into a value: it is at most a part.
void WriteIntoPart(db::Connection& connection, const Part& part, std::uint64_t at,
                   std::string_view bytes) {
  if (connection.Can().incrementalBlobs) {
    // Writing into the value in place leaves its length as it is, so the bytes must fit inside the
    // part; WriteCount cuts them to the part's bounds first.
    db::Blob blob = db::Blob::Open(connection, "package_parts", "bytes", part.rowid, true);
    if (!blob.Valid()) {
      connection.Fail(QCoreApplication::translate("PackageStore", "запись пакета").toStdString());
    }
    blob.Write(bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(at));
    return;
  }
  std::string whole(static_cast<std::size_t>(part.size), '\0');
  {
    const db::Blob blob = db::Blob::Open(connection, "package_parts", "bytes", part.rowid, false);
    if (!blob.Valid()) {
      connection.Fail(QCoreApplication::translate("PackageStore", "запись пакета").toStdString());
    }
    blob.Read(whole.data(), static_cast<int>(whole.size()), 0);
  }
  // As many bytes go in as come out, so the part keeps its size and the offsets of the parts after
  // it still hold.
  whole.replace(static_cast<std::size_t>(at), bytes.size(), bytes);
  const QString rowid = connection.RowidColumn(QStringLiteral("package_parts"));
  const db::CursorPtr update = connection.Prepare(
      QStringLiteral("UPDATE package_parts SET bytes=? WHERE %1=?").arg(rowid).toStdString());
  update->BindBytes(1, whole);
  update->BindInt(2, part.rowid);
  update->Run();
}

// Writes FileCount into the part (or, for parts shorter than a header, the parts) holding it.
void WriteCount(db::Connection& connection, std::int64_t key, std::int32_t count) {
  const std::string bytes = CountBytes(count);
  const std::uint64_t end = kCountAt + bytes.size();
  for (const Part& part : HeaderParts(connection, key)) {
    // The count's bytes that fall in this part. If the count began at 38 and parts held 40 bytes,
    // the first part would get count bytes 0 and 1 at place 38, and the second bytes 2 and 3 at
    // place 0.
    const std::uint64_t from = std::max(part.start, kCountAt);
    const std::uint64_t to = std::min(part.start + part.size, end);
    if (from >= to) continue;
    WriteIntoPart(connection, part, from - part.start,
                  std::string_view(bytes).substr(static_cast<std::size_t>(from - kCountAt),
                                                 static_cast<std::size_t>(to - from)));
  }
}

// FileCount as the parts under `key` hold it, read from the parts that hold it alone.
std::int32_t StoredCount(db::Connection& connection, std::int64_t key) {
  // Bytes that no part covers would stay zero and read as a smaller count, so ReadPackageBase
  // checks that the parts hold a full header before it calls this.
  std::string bytes(package::kInt32Size, '\0');
  const std::uint64_t end = kCountAt + bytes.size();
  for (const Part& part : HeaderParts(connection, key)) {
    const std::uint64_t from = std::max(part.start, kCountAt);
    const std::uint64_t to = std::min(part.start + part.size, end);
    if (from >= to) continue;
    const db::Blob blob = db::Blob::Open(connection, "package_parts", "bytes", part.rowid, false);
    if (!blob.Valid()) {
      connection.Fail(QCoreApplication::translate("PackageStore", "чтение пакета").toStdString());
    }
    blob.Read(bytes.data() + (from - kCountAt), static_cast<int>(to - from),
              static_cast<int>(from - part.start));
  }
  return CountOf(bytes.data());
}

void RequireBase(db::Connection& connection, std::int64_t id, const PackageBase& base) {
  // Compares key, number of parts, last part, size and FileCount; a package that is gone gives
  // nothing, which is unequal too. It has to run before the first write, so that a refusal leaves
  // the catalogue unchanged.
  if (ReadPackageBase(connection, id) == base) return;
  throw db::EngineError(
      QCoreApplication::translate("PackageStore",
                                  "Файлы статьи изменились в другой копии программы, пока к ним "
                                  "добавляли новые, поэтому новые файлы не записаны. Отбросьте "
                                  "изменения и добавьте файлы заново.")
          .toStdString());
}

// Moves the parts under `mark` after the last part under `key`.
void MoveParts(db::Connection& connection, std::int64_t mark, std::int64_t key,
               std::int64_t after) {
  const db::CursorPtr move =
      connection.Prepare("UPDATE package_parts SET article=?1, part=part+?2 WHERE article=?3");
  move->BindInt(1, key);
  // The parts under the mark count from 0: after a last part 4, part 0 becomes 5 and part 1
  // becomes 6.
  move->BindInt(2, after + 1);
  move->BindInt(3, mark);
  move->Run();
}

// Where the added entries will begin, once their parts follow the base's last part.
void KeepAddedStarts(db::Connection& connection, const PackageBase& base, std::int32_t count,
                     package::ByteSource& added, std::uint64_t partSize) {
  // The added bytes begin at 0 with no header, so AddedSource supplies one to make them walkable,
  // and WriteEntryStarts takes its kPackageHeaderSize bytes off every offset again. With 10
  // entries in the base and last part 4, the first added entry is number 10, in part 5.
  AddedSource entries(added, 0, count - base.count);
  WriteEntryStarts(
      connection, base.key, entries, partSize,
      {base.lastPart + 1, static_cast<std::size_t>(base.count), package::kPackageHeaderSize});
}

// Inserts `source` as parts under `key` after part `after`.
void InsertParts(db::Connection& connection, std::int64_t key, std::int64_t after,
                 package::ByteSource& source, work::Progress* progress) {
  const std::uint64_t size = source.Size();
  const auto partSize = static_cast<std::uint64_t>(PackagePartSize(connection));
  if (progress != nullptr) progress->SetByteTotal(size);
  PartInserter inserter(connection, key, source, partSize);
  std::int64_t part = after + 1;
  // 25 bytes in parts of 10 after part 4 become parts 5, 6 and 7, holding 10, 10 and 5 bytes. An
  // empty source inserts nothing.
  for (std::uint64_t offset = 0; offset < size; offset += partSize, ++part) {
    const auto count = static_cast<std::size_t>(std::min(partSize, size - offset));
    inserter.Insert(part, offset, count);
    if (progress != nullptr) progress->AddBytes(count);
    work::ThrowIfCancelled(progress);
  }
}

}  // namespace

std::optional<PackageBase> ReadPackageBase(db::Connection& connection, std::int64_t id) {
  if (id <= 0 || !connection.HasTable(QStringLiteral("package_parts"))) return std::nullopt;
  PackageBase base;
  base.key = PartsKey(connection, id);
  {
    // An aggregate without GROUP BY gives one row even when no part matches, so a missing package
    // shows as a count of 0, and coalesce turns the null maximum and sum into 0.
    const db::CursorPtr parts = connection.Prepare(
        "SELECT count(*), coalesce(max(part),0), coalesce(sum(length(bytes)),0) "
        "FROM package_parts WHERE article=?");
    parts->BindInt(1, base.key);
    if (!parts->Step()) return std::nullopt;
    base.parts = parts->Int(0);
    base.lastPart = parts->Int(1);
    base.size = static_cast<std::uint64_t>(parts->Int(2));
  }
  if (base.parts == 0 || base.size < package::kPackageHeaderSize) return std::nullopt;
  base.count = StoredCount(connection, base.key);
  if (base.count < 0) return std::nullopt;
  return base;
}

std::unique_ptr<package::ByteSource> AppendedPackage(std::unique_ptr<package::ByteSource> base,
                                                     std::uint64_t baseSize, std::int32_t count,
                                                     std::unique_ptr<package::ByteSource> added) {
  return std::make_unique<AppendedSource>(std::move(base), baseSize, count, std::move(added));
}

std::unique_ptr<package::ByteSource> AddedEntriesOf(package::ByteSource& package,
                                                    const PackageBase& base) {
  char bytes[package::kInt32Size];
  ReadExactly(package, kCountAt, bytes, sizeof bytes);
  const std::int32_t count = CountOf(bytes);
  // An equal count is accepted and gives a package of zero entries; a lower count or a shorter
  // package cannot be this base with entries added.
  if (count < base.count || package.Size() < base.size) return nullptr;
  return std::make_unique<AddedSource>(package, base.size, count - base.count);
}

void AppendPartsOf(db::Connection& connection, std::int64_t id, const PackageBase& base,
                   std::int32_t count, std::int64_t mark) {
  RequireBase(connection, id, base);
  // The starts must be taken while the parts still lie under the mark, since MoveParts leaves none
  // there to open. Their places are right only if those parts were cut at the present
  // PackagePartSize.
  if (const std::unique_ptr<package::ByteSource> added = OpenParts(connection, mark)) {
    KeepAddedStarts(connection, base, count, *added,
                    static_cast<std::uint64_t>(PackagePartSize(connection)));
  }
  MoveParts(connection, mark, base.key, base.lastPart);
  WriteCount(connection, base.key, count);
}

void AppendFrom(db::Connection& connection, std::int64_t id, const PackageBase& base,
                std::int32_t count, package::ByteSource& added, work::Progress* progress) {
  RequireBase(connection, id, base);
  const auto partSize = static_cast<std::uint64_t>(PackagePartSize(connection));
  // The added source is read twice, first for its entry headers and then for its bytes, so it must
  // allow reading again from the start.
  KeepAddedStarts(connection, base, count, added, partSize);
  InsertParts(connection, base.key, base.lastPart, added, progress);
  WriteCount(connection, base.key, count);
}

}  // namespace velmora::table

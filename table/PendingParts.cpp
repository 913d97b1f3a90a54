#include "table/PendingParts.h"

#include <fcntl.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "package/FileIo.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Transaction.h"
#include "platform/text/Message.h"
#include "table/PackageStarts.h"
#include "table/PackageStore.h"

namespace velmora::table {
namespace {

// This many parts (64 MiB of full ones) go into one transaction, each copied into the catalogue
// before the next, so that the log is used again from its start instead of growing to the
// package's size (a search in a long log is slow, and it would hold the disk's space twice).
constexpr std::uint64_t kPartsPerTransaction = 16;
constexpr std::int64_t kLargestMark = std::int64_t{1} << 40;

// The locks lie in a file of their own: closing any descriptor of the catalogue itself would
// drop SQLite's locks on it.
package::UniqueFd OpenMarkLocks(const std::filesystem::path& catalogue, int create) {
  const std::string name = std::filesystem::absolute(catalogue).string() + kMarkLocksSuffix;
  return package::UniqueFd(::open(name.c_str(), O_RDWR | O_CLOEXEC | create, 0666));
}

struct flock MarkByte(std::int64_t mark, short type) {
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = -mark;
  byte.l_len = 1;
  return byte;
}

bool LockMark(int locks, std::int64_t mark) {
  struct flock byte = MarkByte(mark, F_WRLCK);
  return ::fcntl(locks, F_OFD_SETLK, &byte) == 0;
}

void UnlockMark(int locks, std::int64_t mark) {
  struct flock byte = MarkByte(mark, F_UNLCK);
  ::fcntl(locks, F_OFD_SETLK, &byte);
}

bool MarkHeld(int locks, std::int64_t mark) {
  struct flock byte = MarkByte(mark, F_WRLCK);
  return ::fcntl(locks, F_OFD_GETLK, &byte) != 0 || byte.l_type != F_UNLCK;
}

bool MarkUsed(db::Connection& connection, std::int64_t mark) {
  const db::CursorPtr used =
      connection.Prepare("SELECT 1 FROM package_parts WHERE article=?1 LIMIT 1");
  used->BindInt(1, mark);
  return used->Step();
}

// A mark no parts carry yet, locked.
std::int64_t NewMark(db::Connection& connection, int locks) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::uniform_int_distribution<std::int64_t> pick(1, kLargestMark);
  while (true) {
    const std::int64_t mark = -pick(random);
    if (!LockMark(locks, mark)) continue;
    if (!MarkUsed(connection, mark)) return mark;
    UnlockMark(locks, mark);
  }
}

std::vector<std::int64_t> Abandoned(db::Connection& connection, int locks) {
  const db::CursorPtr marks = connection.Prepare(
      "SELECT DISTINCT article FROM package_parts WHERE article<0 AND "
      "article NOT IN (SELECT mark FROM package_marks)");
  std::vector<std::int64_t> abandoned;
  while (marks->Step()) {
    const std::int64_t mark = marks->Int(0);
    if (!MarkHeld(locks, mark)) abandoned.push_back(mark);
  }
  // Parts stored under the article itself that a mark has since replaced.
  const db::CursorPtr replaced = connection.Prepare(
      "SELECT DISTINCT article FROM package_parts WHERE article>0 AND "
      "article IN (SELECT article FROM package_marks)");
  while (replaced->Step()) abandoned.push_back(replaced->Int(0));
  return abandoned;
}

// Deletes one part of `key` if it is still abandoned; false when none is left.
bool DeleteOnePart(db::Connection& connection, std::int64_t key) {
  db::Transaction transaction(connection);
  const db::CursorPtr remove = connection.Prepare(
      "DELETE FROM package_parts WHERE rowid=(SELECT rowid FROM package_parts WHERE article=?1 "
      "AND CASE WHEN ?1<0 THEN ?1 NOT IN (SELECT mark FROM package_marks) "
      "ELSE ?1 IN (SELECT article FROM package_marks) END LIMIT 1)");
  remove->BindInt(1, key);
  remove->Run();
  const bool deleted = connection.Changes() > 0;
  transaction.Commit();
  return deleted;
}

}  // namespace

PendingParts::PendingParts(const std::filesystem::path& catalogue, package::ByteSource& source,
                           std::int64_t partSize, work::Progress* progress, bool addedEntries)
    : locks_(OpenMarkLocks(catalogue, O_CREAT)), size_(source.Size()) {
  if (!locks_.Valid()) {
    const int error = errno;
    throw db::EngineError(
        text::Message(QCoreApplication::translate("PackageStore", "Не удалось создать файл %1: %2"),
                      {catalogue.string() + kMarkLocksSuffix, package::ErrorText(error)}));
  }
  db::Connection connection(catalogue);
  // Parts that a crash loses were never anybody's.
  connection.WriteInBulk();
  {
    db::Transaction transaction(connection);
    EnsurePartsTables(connection);
    mark_ = NewMark(connection, locks_.Get());
    // Rows a sweep did not reach yet would tell of another package.
    DropEntryStarts(connection, mark_);
    transaction.Commit();
  }
  if (progress != nullptr) progress->SetByteTotal(size_);
  const auto part = static_cast<std::uint64_t>(std::max<std::int64_t>(1, partSize));
  PartInserter inserter(connection, mark_, source, part);
  std::int64_t index = 0;
  std::uint64_t offset = 0;
  while (offset < size_) {
    db::Transaction transaction(connection);
    const std::uint64_t end = std::min(size_, offset + part * kPartsPerTransaction);
    for (; offset < end; offset += part, ++index) {
      const auto count = static_cast<std::size_t>(std::min(part, size_ - offset));
      inserter.Insert(index, offset, count);
      if (progress != nullptr) progress->AddBytes(count);
      work::ThrowIfCancelled(progress);
    }
    transaction.Commit();
    connection.Checkpoint();
  }
  if (addedEntries) return;
  db::Transaction transaction(connection);
  WriteEntryStarts(connection, mark_, source, part);
  transaction.Commit();
}

void SweepPendingParts(const std::filesystem::path& catalogue, const std::stop_token& stop) {
  // A server's packages never wait in parts (CurrentArticle).
  if (!db::Connection::FeaturesOf(catalogue).localFile) return;
  // Without the file no parts were ever written under a mark.
  const package::UniqueFd locks = OpenMarkLocks(catalogue, 0);
  if (!locks.Valid()) return;
  db::Connection connection(catalogue);
  if (connection.ReadOnly() || !connection.HasTable(QStringLiteral("package_marks"))) return;
  connection.PrepareForWrite();
  for (const std::int64_t key : Abandoned(connection, locks.Get())) {
    while (!stop.stop_requested() && DeleteOnePart(connection, key)) {
    }
  }
  if (stop.stop_requested()) return;
  db::Transaction transaction(connection);
  DropOrphanedStarts(connection);
  transaction.Commit();
}

PartsSweeper::PartsSweeper(std::filesystem::path catalogue)
    : catalogue_(db::Connection::FeaturesOf(catalogue).localFile
                     ? std::filesystem::absolute(std::move(catalogue))
                     : std::move(catalogue)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

PartsSweeper::~PartsSweeper() {
  thread_.request_stop();
  thread_.join();
}

void PartsSweeper::Request() {
  {
    const std::scoped_lock lock(mutex_);
    requested_ = true;
  }
  wake_.notify_one();
}

void PartsSweeper::Run(const std::stop_token& stop) {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return requested_; })) return;
      requested_ = false;
    }
    try {
      SweepPendingParts(catalogue_, stop);
    } catch (const db::EngineError&) {
      // A busy or vanished catalogue keeps its parts for the next sweep.
    }
  }
}

}  // namespace velmora::table

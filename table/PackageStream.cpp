/*
 * Copies a range of a package stored in parts to a descriptor, with several connections reading
 * while the calling thread writes. ParallelReaders opens the connections so that they share one
 * view of the catalogue. StreamStoredBytes then cuts the range into pieces, one for each part
 * touched, and starts one thread per connection in use. PieceRing passes the pieces from these
 * threads to the writer in order and limits how far they may read ahead.
 */
#include "table/PackageStream.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "package/FileIo.h"
#include "platform/engine/Blob.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "table/PackageStore.h"

namespace velmora::table {
namespace {

// The piece of one part that the stream needs.
struct Piece {
  std::int64_t rowid = 0;
  std::uint64_t from = 0;  // inside the part
  std::size_t count = 0;
};

// Cuts the range by the bounds of the parts. With parts ending at 100 and 250, offset 80 and size
// 50 give 20 bytes from place 80 of the first and 30 bytes from place 0 of the second. A range
// past the last part yields less than `size`, which the caller checks.
std::vector<Piece> PiecesOf(const std::vector<StoredPart>& parts, std::uint64_t offset,
                            std::uint64_t size) {
  std::vector<Piece> pieces;
  std::uint64_t start = 0;
  const std::uint64_t end = offset + size;
  for (const StoredPart& part : parts) {
    const std::uint64_t from = std::max(offset, start);
    const std::uint64_t to = std::min(end, part.end);
    if (from < to)
      pieces.push_back({part.rowid, from - start, static_cast<std::size_t>(to - from)});
    start = part.end;
  }
  return pieces;
}

// Pieces read by several workers into a ring of slots and handed to the writer in order.
class PieceRing {
 public:
  // The pieces are held by reference and must outlive the ring. `workers` must be at least 1,
  // since Read advances by it.
  PieceRing(const std::vector<Piece>& pieces, std::size_t workers)
      : pieces_(pieces), slots_(workers + 2), workers_(workers) {}

  // Worker `worker` on `connection`: pieces worker, worker + workers, …
  void Read(db::Connection& connection, std::size_t worker) {
    for (std::size_t at = worker; at < pieces_.size(); at += workers_) {
      Slot& slot = slots_[at % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        // A slot is free once the piece it held before has been written. With 2 workers there are
        // 4 slots, so piece 4 shares slot 0 with piece 0 and waits until next_ is at least 1. This
        // is why the bytes can be filled without holding the mutex.
        changed_.wait(lock, [&] { return stopped_ || next_ + slots_.size() > at; });
        if (stopped_) return;
      }
      const Piece& piece = pieces_[at];
      slot.bytes.resize(piece.count);
      int error = 0;
      try {
        const db::Blob blob =
            db::Blob::Open(connection, "package_parts", "bytes", piece.rowid, false);
        if (!blob.Valid() || static_cast<std::uint64_t>(blob.Size()) < piece.from + piece.count) {
          error = EIO;
        } else {
          blob.Read(slot.bytes.data(), static_cast<int>(piece.count), static_cast<int>(piece.from));
        }
      } catch (const db::EngineError&) {
        error = EIO;
      }
      {
        const std::scoped_lock lock(mutex_);
        // A failed read is marked ready too, or the writer would wait for it forever. The piece's
        // number tells a new piece from the one that had the slot before.
        slot.ready = at + 1;
        slot.error = error;
      }
      changed_.notify_all();
    }
  }

  // Writes every piece to `out` in order as it is read.
  StreamOutcome Write(int out) {
    for (std::size_t at = 0; at < pieces_.size(); ++at) {
      Slot& slot = slots_[at % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.ready == at + 1; });
      }
      // On either failure the pieces before this one have already gone to `out`, and next_ stays
      // where it is.
      if (slot.error != 0) return {StreamResult::ReadFailed, slot.error};
      if (!package::WriteAll(out, slot.bytes)) return {StreamResult::WriteFailed, errno};
      {
        const std::scoped_lock lock(mutex_);
        next_ = at + 1;
      }
      changed_.notify_all();
    }
    return {};
  }

  // Wakes workers that wait for a free slot after the writer has given up; they would otherwise
  // never end.
  void Stop() {
    {
      const std::scoped_lock lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  struct Slot {
    std::string bytes;
    std::size_t ready = 0;  // the piece it holds, plus 1
    int error = 0;
  };

  const std::vector<Piece>& pieces_;
  std::vector<Slot> slots_;
  const std::size_t workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;  // the piece the writer waits for
  bool stopped_ = false;
};

}  // namespace

ParallelReaders::ParallelReaders(db::Connection& connection, int count) : main_(connection) {
  if (count > 0 && connection.Can().localFile && !connection.ReadOnly()) OpenOthers(count);
  // OpenOthers leaves this empty when it could not get the lock or failed on the way.
  if (!mainRead_) mainRead_.emplace(connection);
}

void ParallelReaders::OpenOthers(int count) {
  const auto fix = [](db::Connection& connection) {
    // A read transaction sees the catalogue as it is at its first read.
    connection.Prepare("SELECT 1 FROM [table] LIMIT 1")->Step();
  };
  try {
    const std::unique_ptr<db::Connection> locker = main_.OpenAnother();
    if (!locker->TryBegin()) return;
    // Nothing was written under the lock: it only kept the writers out.
    const std::unique_ptr<db::Connection, void (*)(db::Connection*)> unlock(
        locker.get(), [](db::Connection* held) { held->Rollback(); });
    mainRead_.emplace(main_);
    fix(main_);
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<db::Connection> other = main_.OpenAnother();
      other->ReadMapped();
      reads_.push_back(std::make_unique<db::ReadTransaction>(*other));
      fix(*other);
      others_.push_back(std::move(other));
    }
  } catch (const db::EngineError&) {
    // One connection reads it all.
    reads_.clear();
    others_.clear();
    // Emptied so that the constructor begins a new transaction on the main connection.
    mainRead_.reset();
  }
}

StreamOutcome StreamStoredBytes(const ParallelReaders& readers, std::int64_t id,
                                std::uint64_t offset, std::uint64_t size, int out) {
  if (readers.Others().empty()) return {StreamResult::NotInParts};
  // The row ids found through the main connection hold on the others, because all of them see the
  // same moment.
  const std::vector<Piece> pieces = PiecesOf(StoredParts(readers.Main(), id), offset, size);
  std::uint64_t covered = 0;
  for (const Piece& piece : pieces) covered += piece.count;
  // An empty range and one that reaches past the package's end are turned down here, before a byte
  // is written.
  if (pieces.empty() || covered != size) return {StreamResult::NotInParts};
  const std::size_t workers = std::min(readers.Others().size(), pieces.size());
  PieceRing ring(pieces, workers);
  StreamOutcome outcome;
  {
    std::vector<std::jthread> threads;
    for (std::size_t worker = 0; worker < workers; ++worker) {
      threads.emplace_back(
          [&ring, &readers, worker] { ring.Read(*readers.Others()[worker], worker); });
    }
    outcome = ring.Write(out);
    // The threads are joined at the end of this block, so the stop must come first. The ring is
    // declared outside and outlives them.
    ring.Stop();
  }
  return outcome;
}

}  // namespace velmora::table

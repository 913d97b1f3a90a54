#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/engine/Transaction.h"

namespace velmora::db {
class Connection;
}

namespace velmora::table {

// Read transactions on a connection and on up to `count` more connections to its catalogue file
// that all see the catalogue at one moment: they begin while a write lock keeps every writer out
// for that moment. Where the lock cannot be had at once (a server, a file open for reading alone,
// a writer at work), the connection's own read transaction alone.
class ParallelReaders {
 public:
  ParallelReaders(db::Connection& connection, int count);
  ParallelReaders(const ParallelReaders&) = delete;
  ParallelReaders& operator=(const ParallelReaders&) = delete;

  db::Connection& Main() const { return main_; }
  const std::vector<std::unique_ptr<db::Connection>>& Others() const { return others_; }

 private:
  void OpenOthers(int count);

  db::Connection& main_;
  std::optional<db::ReadTransaction> mainRead_;
  std::vector<std::unique_ptr<db::Connection>> others_;
  // Declared after the connections, so that they end first.
  std::vector<std::unique_ptr<db::ReadTransaction>> reads_;
};

enum class StreamResult { Written, NotInParts, ReadFailed, WriteFailed };
struct StreamOutcome {
  StreamResult result = StreamResult::Written;
  int error = 0;  // errno of a failed read or write
};

// Writes `size` bytes of article id's package from `offset` to the descriptor `out`, the parts
// read ahead whole on the readers' other connections at once, through a mapping of the file, and
// written in order from where they were read into: one connection reads a value a page a call,
// several times slower than the disk's cache gives it. The pages read count to the process's
// resident memory until the readers end. NotInParts, nothing written, when the
// package lies in its value or the readers have no other connections.
StreamOutcome StreamStoredBytes(const ParallelReaders& readers, std::int64_t id,
                                std::uint64_t offset, std::uint64_t size, int out);

}  // namespace velmora::table

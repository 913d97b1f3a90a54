/*
 * Checks that reading through a read-ahead wrapper gives the same bytes, the same error and the
 * same end as the wrapped source has. An in-memory source hands out short pieces and records the
 * threads that read it, and a span reader joins those pieces as a copying caller would. The first
 * test runs several orders of reads, and the second makes the inner source fail or end early.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "package/ReadAhead.h"

namespace {

using velmora::package::ByteSource;
using velmora::package::ReadAheadSource;

// Bytes in memory given out a few at a time, failing from `failAt` on, remembering which
// threads read them.
class PieceSource final : public ByteSource {
 public:
  explicit PieceSource(std::string bytes, std::uint64_t failAt = UINT64_MAX)
      : bytes_(std::move(bytes)), failAt_(failAt) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    {
      // Reads may still be going on in another thread when the test asks for the set, so the set
      // is locked; the bytes and the limit do not change after construction.
      const std::scoped_lock lock(mutex_);
      readers_.insert(std::this_thread::get_id());
    }
    if (offset >= failAt_) {
      errno = EIO;
      return -1;
    }
    if (offset >= bytes_.size()) return 0;
    // At most 7 bytes a call, so callers must cope with short reads. The last term stops a piece
    // at the failure point: with failAt_ 300, a read at 298 gives 2 bytes and the read at 300
    // fails.
    const std::size_t count =
        std::min({n, std::size_t{7}, bytes_.size() - offset,
                  static_cast<std::size_t>(failAt_ - std::min(failAt_, offset))});
    bytes_.copy(into, count, offset);
    return static_cast<std::int64_t>(count);
  }
  std::set<std::thread::id> Readers() {
    const std::scoped_lock lock(mutex_);
    return readers_;
  }

 private:
  std::string bytes_;
  std::uint64_t failAt_;
  std::mutex mutex_;
  std::set<std::thread::id> readers_;
};

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // 251 is prime, so the values repeat only every 251 bytes and a piece taken from a nearby wrong
  // offset does not match.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  return bytes;
}

// Reads [offset, offset + n) through `source` whole, as a caller copying a span would.
std::string ReadSpan(ByteSource& source, std::uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t got = source.ReadAt(offset + done, out.data() + done, n - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

TEST(ReadAheadSource, GivesTheInnerBytesForEveryOrderOfReads) {
  const std::string bytes = Pattern(1000);
  const struct {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::size_t>> spans;
  } cases[] = {
      {"front to back across blocks", {{0, 50}, {50, 64}, {114, 886}}},
      {"a header window, then the data inside it", {{0, 200}, {10, 20}, {30, 170}, {200, 100}}},
      {"back to the start after the end", {{900, 100}, {0, 100}}},
      {"a jump forward past the blocks ahead", {{0, 10}, {700, 50}, {20, 5}}},
      {"past the end", {{990, 100}, {1000, 10}, {5000, 1}}},
  };
  for (const auto& [what, spans] : cases) {
    // A new pair for each case, so that neither the position nor the recorded threads carry over
    // from the case before.
    PieceSource inner(bytes);
    ReadAheadSource ahead(inner, 64, 3);
    EXPECT_EQ(ahead.Size(), bytes.size());
    for (const auto& [offset, n] : spans) {
      // substr throws for a start beyond the end, as 5000 is here; a span that only runs over the
      // end is clipped, so 100 bytes at 990 become 10.
      const std::string expected = offset < bytes.size() ? bytes.substr(offset, n) : std::string();
      EXPECT_EQ(ReadSpan(ahead, offset, n), expected) << what << " at " << offset;
    }
    const std::set<std::thread::id> readers = inner.Readers();
    EXPECT_EQ(readers.size(), 1U) << what;
    EXPECT_FALSE(readers.contains(std::this_thread::get_id())) << what;
  }
}

TEST(ReadAheadSource, AFailedOrShortInnerReadReachesTheReaderWhereItHappened) {
  const std::string bytes = Pattern(500);
  PieceSource failing(bytes, 300);
  ReadAheadSource ahead(failing, 64, 2);
  EXPECT_EQ(ReadSpan(ahead, 0, 300), bytes.substr(0, 300));
  // errno belongs to a thread, so an EIO set where the inner read runs has to be carried to the
  // caller; clearing it first shows that this call did so.
  errno = 0;
  char byte = 0;
  EXPECT_EQ(ahead.ReadAt(300, &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
  // Going back reads again.
  EXPECT_EQ(ReadSpan(ahead, 100, 50), bytes.substr(100, 50));

  // A source shorter than it said ends there.
  class Short final : public ByteSource {
   public:
    // Promises 100 bytes where the inner source holds 40, so the read of 100 must stop at the
    // first empty read.
    std::uint64_t Size() const override { return 100; }
    std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
      return inner.ReadAt(offset, into, n);
    }
    PieceSource inner{Pattern(40)};
  } shorter;
  ReadAheadSource early(shorter, 16, 2);
  EXPECT_EQ(ReadSpan(early, 0, 100), Pattern(40));
}

}  // namespace

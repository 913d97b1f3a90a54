/*
 * Runs a producer thread that fills a bounded queue of blocks and a reader that copies out of the
 * front one. mutex_ guards the queue, next_ and generation_, and changed_ wakes either side: the
 * reader when a block arrives, the thread when a slot is freed or the reader jumps. The inner
 * source is read with the lock released.
 */
#include "package/ReadAhead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora::package {

ReadAheadSource::ReadAheadSource(ByteSource& inner, std::size_t blockSize, std::size_t blocksAhead)
    : inner_(inner),
      size_(inner.Size()),
      blockSize_(std::max<std::size_t>(1, blockSize)),
      blocksAhead_(std::max<std::size_t>(1, blocksAhead)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

// thread_ is the last member, so it starts after the others are built and is stopped and joined
// before they go; the stop also ends a wait in Run.
ReadAheadSource::~ReadAheadSource() = default;

// Copies from one block at most, so a read of 100 bytes that starts 10 before a block's end
// returns 10 and the caller must ask again.
std::int64_t ReadAheadSource::ReadAt(std::uint64_t offset, char* into, std::size_t n) {
  if (offset >= size_ || n == 0) return 0;
  std::unique_lock lock(mutex_);
  while (true) {
    // Blocks wholly before the read are done with; one that ended short stays to say why.
    while (!blocks_.empty()) {
      const Block& front = blocks_.front();
      const std::uint64_t end = front.start + front.bytes.size();
      const bool whole = front.error == 0 && (front.bytes.size() == blockSize_ || end == size_);
      if (end > offset || !whole) break;
      blocks_.pop_front();
      changed_.notify_all();
    }
    if (!blocks_.empty() && blocks_.front().start <= offset) {
      const Block& block = blocks_.front();
      const std::uint64_t end = block.start + block.bytes.size();
      if (offset >= end) {
        if (block.error == 0) return 0;  // the source ended before its size
        errno = block.error;
        return -1;
      }
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, end - offset));
      std::memcpy(into, block.bytes.data() + (offset - block.start), count);
      return static_cast<std::int64_t>(count);
    }
    // With blocks of 4 bytes and next_ at 8, offsets 8 to 11 are worth waiting for, while 12
    // restarts the reading there.
    const bool coming = blocks_.empty() && offset >= next_ && offset - next_ < blockSize_;
    if (!coming) {
      // A jump: what was read ahead is of no use.
      ++generation_;
      blocks_.clear();
      next_ = offset;
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !blocks_.empty(); });
  }
}

void ReadAheadSource::Run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (changed_.wait(lock, stop,
                       [this] { return blocks_.size() < blocksAhead_ && next_ < size_; })) {
    const std::uint64_t start = next_;
    const std::uint64_t generation = generation_;
    lock.unlock();
    Block block = ReadBlock(start);
    lock.lock();
    // The reader jumped during the read: next_ already holds the new start, so this block must not
    // be queued or move it.
    if (generation != generation_) continue;
    const bool whole = block.error == 0 &&
                       block.bytes.size() == std::min<std::uint64_t>(blockSize_, size_ - start);
    // After a short block next_ goes to size_, which stops the reading ahead until a jump sets it
    // again.
    next_ = whole ? start + block.bytes.size() : size_;
    blocks_.push_back(std::move(block));
    changed_.notify_all();
  }
}

ReadAheadSource::Block ReadAheadSource::ReadBlock(std::uint64_t start) {
  Block block;
  block.start = start;
  block.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_, size_ - start)));
  std::size_t done = 0;
  while (done < block.bytes.size()) {
    const std::int64_t got =
        inner_.ReadAt(start + done, block.bytes.data() + done, block.bytes.size() - done);
    if (got <= 0) {
      // errno belongs to the thread, so it travels in the block for ReadAt to set again on the
      // reader's side.
      block.error = got < 0 ? errno : 0;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  block.bytes.resize(done);
  return block;
}

}  // namespace velmora::package

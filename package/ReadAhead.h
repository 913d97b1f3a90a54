#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "package/ByteSource.h"

namespace velmora::package {

// Reads a source that is read from start to end on a thread of its own, a few blocks ahead of
// the reader, so that reading the package and writing its files overlap. Every read of the
// inner source happens on that thread (a catalogue connection is used by one thread at a time);
// the inner source must not be used elsewhere while this object lives. A read before the blocks
// held starts reading ahead again from there.
class ReadAheadSource final : public ByteSource {
 public:
  explicit ReadAheadSource(ByteSource& inner, std::size_t blockSize = 4 * 1024 * 1024,
                           std::size_t blocksAhead = 4);
  ~ReadAheadSource() override;
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  std::uint64_t Size() const override { return size_; }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override;

 private:
  struct Block {
    std::uint64_t start = 0;
    std::string bytes;
    int error = 0;  // errno of a failed read; the block then holds what came before it
  };

  void Run(const std::stop_token& stop);
  // Reads the block at `start`, without the lock.
  Block ReadBlock(std::uint64_t start);

  ByteSource& inner_;
  const std::uint64_t size_;
  const std::size_t blockSize_;
  const std::size_t blocksAhead_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Block> blocks_;
  std::uint64_t next_ = 0;        // where the next block to read starts
  std::uint64_t generation_ = 0;  // moves on when the reader jumps back, dropping a block in flight
  std::jthread thread_;
};

}  // namespace velmora::package

#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>

#include "package/ByteSource.h"
#include "package/UniqueFd.h"
#include "platform/work/Progress.h"

namespace velmora::table {

// A package written into parts before its article's post, on a connection of its own in short
// transactions, so that neither the writing nor its syncs hold the window. The parts carry a
// negative mark on which this object holds a lock; once it is gone without a post having taken
// them (the process may also have ended however it ended), SweepPendingParts removes them.
class PendingParts {
 public:
  // Writes `source` on the calling thread in parts of partSize bytes, with where its entries
  // begin unless it holds entries to be added to a package (they are kept once placed). Throws
  // WorkCancelled or EngineError, leaving what it wrote to the sweep.
  PendingParts(const std::filesystem::path& catalogue, package::ByteSource& source,
               std::int64_t partSize, work::Progress* progress, bool addedEntries = false);
  PendingParts(const PendingParts&) = delete;
  PendingParts& operator=(const PendingParts&) = delete;

  std::int64_t Mark() const { return mark_; }
  std::uint64_t Size() const { return size_; }

 private:
  package::UniqueFd locks_;
  std::int64_t mark_ = 0;
  std::uint64_t size_ = 0;
};

// Deletes the parts that no article holds and no writer, in this process or another, still
// writes: one part a transaction, stopping between parts when `stop` is requested.
void SweepPendingParts(const std::filesystem::path& catalogue, const std::stop_token& stop = {});

// Runs SweepPendingParts on a thread of its own whenever asked, so that dropping gigabytes of
// parts never holds the window.
class PartsSweeper {
 public:
  explicit PartsSweeper(std::filesystem::path catalogue);
  // Stops a sweep between parts; the next one finishes it.
  ~PartsSweeper();
  PartsSweeper(const PartsSweeper&) = delete;
  PartsSweeper& operator=(const PartsSweeper&) = delete;

  void Request();

 private:
  void Run(const std::stop_token& stop);

  std::filesystem::path catalogue_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool requested_ = false;
  std::jthread thread_;
};

}  // namespace velmora::table

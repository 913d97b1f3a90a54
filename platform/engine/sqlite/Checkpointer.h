#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace velmora::db {

// Copies the write-ahead log of a large commit back into the catalogue on a thread and a
// connection of its own, so that storing gigabytes does not hold the window for as long again.
// Readers and writers go on meanwhile; the copy only takes what no reader still needs.
class Checkpointer {
 public:
  explicit Checkpointer(std::filesystem::path file);
  // Waits for a copy under way, so that the log is whole in the catalogue when the last
  // connection closes.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  void Request();

 private:
  void Run(const std::stop_token& stop);

  std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool requested_ = false;
  std::jthread thread_;
};

}  // namespace velmora::db

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "access/JetStream.h"
#include "package/UniqueFd.h"

namespace velmora::access {

// Called about every tenth of a second while the reader is waited for; it may throw to stop.
using Waiting = std::function<void()>;

// The program that reads Access files: beside the running program's build in a build tree,
// else where Velmora installs it.
std::filesystem::path ReaderProgram();

// The reader program run on one file, its stream taken frame by frame within the bounds
// stream::LimitsFor sets for the file's size. Whatever the reader does, a frame comes within
// bounds or AccessError is thrown naming the file and the cause, and the process is gone with
// this object.
class ReaderProcess {
 public:
  // Runs the reader on `file` (of `fileSize` bytes) with `args` after the file's name.
  ReaderProcess(const std::filesystem::path& file, std::uint64_t fileSize,
                const std::vector<std::string>& args, Waiting waiting);
  // A stream read from `stream` as the reader's would be; no process.
  ReaderProcess(const std::filesystem::path& file, std::uint64_t fileSize, package::UniqueFd stream,
                Waiting waiting = {});
  ~ReaderProcess();
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  struct Frame {
    stream::Kind kind;
    std::string payload;
  };
  // The next frame; a Failure frame is thrown as the AccessError it carries.
  Frame Next();
  // Says the stream broke its form or its bounds: ends the process and throws AccessError.
  [[noreturn]] void Broken(const std::string& cause);

  // The lines of messages libmdb wrote so far.
  std::uint64_t Diagnostics() const { return diagnosticLines_; }

 private:
  // Reads more of the stream into buffer_; false at its end.
  bool Fill();
  void Drain();
  [[noreturn]] void Ended();
  std::string OutOfMemory() const;
  void Stop();

  std::filesystem::path file_;
  stream::Limits limits_;
  Waiting waiting_;
  pid_t pid_ = -1;
  package::UniqueFd out_;
  package::UniqueFd err_;
  std::string buffer_;
  std::size_t at_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t diagnosticBytes_ = 0;
  std::uint64_t diagnosticLines_ = 0;
  std::string kept_;
};

}  // namespace velmora::access

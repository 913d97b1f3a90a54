#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/engine/FileCare.h"

namespace velmora::db {

// An earlier copy of a catalogue brought up to date in place, writing only the pages that differ.
// The pages go into a log beside the copy (<copy>.pages) while the copy is read through it, so the
// new state can be checked before anything touches the copy; Commit seals the log, plays it into
// the copy and removes it. Until then the copy stays as it was, and FinishRefresh settles what a
// death leaves: a sealed log is played again, an unsealed one dropped.
class CopyRefresh {
 public:
  enum class Copied {
    Done,
    Cancelled,
    // More pages differ than the log may hold: a new copy is cheaper.
    TooLarge,
  };

  // The refresh of `copy` from `source`, whose log may grow to maxLogBytes; nothing when the copy
  // cannot serve (not a sound database, another page size, a log already beside it).
  static std::unique_ptr<CopyRefresh> Begin(const Database& source,
                                            const std::filesystem::path& copy,
                                            std::uint64_t maxLogBytes);
  // Without Commit, removes the log: the copy is untouched.
  ~CopyRefresh();
  CopyRefresh(const CopyRefresh&) = delete;
  CopyRefresh& operator=(const CopyRefresh&) = delete;

  // The source's pages, as CopyDatabase copies them, into the log where they differ.
  Copied CopyFrom(const Database& source, const PageProgress& progress,
                  const std::atomic<bool>& cancel);
  // The copy as it will be, read through the log; closed before Commit.
  Database OpenImage() const;
  // Durably seals the log with the time `taken` for the copy: from then on the new state stands,
  // and FinishRefresh plays it should this process die. Throws CatalogueError.
  void Seal(std::filesystem::file_time_type taken);
  // Seals the log, plays it into the copy, gives the copy its time and removes the log, durably.
  // Throws CatalogueError; a sealed log then stays for FinishRefresh.
  void Commit(std::filesystem::file_time_type taken);

  // Bytes written to disk so far: the log, and the pages played into the copy.
  std::uint64_t BytesWritten() const;

 private:
  struct State;
  explicit CopyRefresh(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// The log's name beside a copy.
std::filesystem::path RefreshLog(const std::filesystem::path& copy);

// Plays a sealed log left beside the copy into it and removes it; removes an unsealed one. A log
// another refresh is still writing is left alone. Throws CatalogueError.
void FinishRefresh(const std::filesystem::path& copy);

}  // namespace velmora::db

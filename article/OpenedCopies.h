#pragma once

#include <filesystem>

#include "package/UniqueFd.h"

namespace velmora::catalogue {

// The program's private folder for the attached files it opens: below the user's runtime folder
// (else the cache folder), mode 0700, one folder a running program, held by a lock. A program
// empties its folder when it ends; the folders of programs that ended otherwise (a crash, a kill)
// are emptied at the next start, while those of programs still running are left alone.
class OpenedCopies {
 public:
  // Empties the folders no running program holds.
  OpenedCopies();
  ~OpenedCopies();
  OpenedCopies(const OpenedCopies&) = delete;
  OpenedCopies& operator=(const OpenedCopies&) = delete;

  // A new empty folder for one copy, so that copies of equal names never meet; the program's own
  // folder is made at the first. Throws std::runtime_error naming the folder and the cause.
  std::filesystem::path NewFolder();

  // Where the folders of every running program lie.
  const std::filesystem::path& Base() const { return base_; }

 private:
  void MakeOwnFolder();

  std::filesystem::path base_;
  std::filesystem::path own_;
  package::UniqueFd lock_;
  int made_ = 0;
};

}  // namespace velmora::catalogue

#pragma once

#include <string>
#include <vector>

#include "package/Entries.h"
#include "package/Progress.h"

namespace velmora::package {

// Writes the package that BuildFilePackage would return, byte for byte, to the open file fd
// (at its current offset, which must be the end of what it holds; not opened for appending,
// as entry sizes are corrected in place) without holding it in
// memory: small files are gathered in a buffer, large ones copied by the kernel. Every source is
// measured first and files of 2 GiB or more are refused before anything is written
// (PackageError); a file that grows after it was measured is packed up to its measured size. A
// source that cannot be read is packed with DataSize -1; a failed write to fd, also one in the
// middle of a kernel copy, throws PackageWriteError. The progress counts files and data bytes and
// names the file being packed; a cancel throws WorkCancelled with fd holding part of a package.
void WriteFilePackage(int fd, const std::vector<std::string>& storedNames,
                      const std::vector<std::string>& sourcePaths,
                      PackProgress* progress = nullptr);

// One entry of a package rebuilt from an earlier one: an entry of the earlier package kept as it
// is, or a file packed under a stored name.
struct RevisedEntry {
  // The earlier entry, whose data lies in a package that outlives the writing; null for a file.
  const EntryHeader* kept = nullptr;
  std::string storedName;
  std::string sourcePath;
};

// Writes a package of `entries` in their order to fd, as WriteFilePackage does: kept entries are
// copied byte for byte from their package (by the kernel while it can), files packed and measured
// as there. The progress counts the bytes of both. An earlier entry that cannot be read whole
// throws PackageError naming it: the old package is never taken for shorter than it is.
void WriteRevisedPackage(int fd, const std::vector<RevisedEntry>& entries,
                         PackProgress* progress = nullptr);

// Writes the entries from `first` on as WriteRevisedPackage writes them, without the header: the
// bytes that follow the earlier entries of a package when the others are added to it. The
// package's FileCount, entries.size(), is the caller's to write.
void WriteAddedEntries(int fd, const std::vector<RevisedEntry>& entries, std::size_t first,
                       PackProgress* progress = nullptr);

}  // namespace velmora::package

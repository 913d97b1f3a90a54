#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package/PackageReader.h"
#include "package/UniqueFd.h"

namespace velmora::package {

// Writes package entries below one article folder and nowhere else. Stored names are split at
// backslashes and forward slashes. Every directory is entered with O_NOFOLLOW, and a file is
// never written through a link, so a link inside the folder (or the folder itself being one)
// leads nowhere; a component ".." makes the entry write nothing. Failures are silent, as a save
// passes over what it cannot write.
class EntryWriter {
 public:
  // articleFolder: a native directory path, with or without its closing '/'.
  explicit EntryWriter(const std::string& articleFolder);

  // Whether the folder could be opened; without it every entry writes nothing.
  bool FolderOpen() const { return folder_.Valid(); }

  // The directories of the stored name, then its file when the entry has data. An entry
  // without data creates no file and leaves an existing one alone.
  void EntryStep(const std::string& storedName, const std::string_view* data);
  // Creates, one level at a time, every directory the stored name holds before its last
  // separator.
  void MakeEntryDirectories(const std::string& storedName);
  // Creates or replaces the file of the stored name with one write of data. A file that is
  // linked elsewhere as well is replaced, not written through.
  void WriteEntryFile(const std::string& storedName, std::string_view data);

  // The same for an entry whose data lies in a package file: copied by the kernel.
  void CopyEntryStep(const std::string& storedName, const FileSpan* data);
  void CopyEntryFile(const std::string& storedName, const FileSpan& data);

 private:
  // The directory holding the entry's file, created on the way when create is set; -1 when it
  // cannot be reached.
  // Opens the entry's file for replacing; invalid when it cannot be written.
  UniqueFd OpenEntryFile(const std::string& storedName);
  int EnterDirectories(const std::vector<std::string_view>& directories, bool create);

  UniqueFd folder_;
  // The directory reached by the previous entry: entries of one directory come together.
  std::string cachedPath_;
  UniqueFd cachedFd_;
};

// Whether the stored name holds a component "..", split at backslashes and forward slashes.
bool HasParentComponent(std::string_view storedName);

// One-entry forms for callers that write a single entry.
void EntryStep(const std::string& articleFolder, const std::string& storedName,
               const std::string_view* data);
void MakeEntryDirectories(const std::string& articleFolder, const std::string& storedName);
void WriteEntryFile(const std::string& articleFolder, const std::string& storedName,
                    std::string_view data);

}  // namespace velmora::package

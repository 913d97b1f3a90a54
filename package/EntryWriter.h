#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/PackageReader.h"
#include "package/UniqueFd.h"
#include "platform/work/Progress.h"

namespace velmora::package {

// What became of one entry.
enum class EntryResult {
  Written,     // its file holds its data
  NoData,      // an entry without data: its directories are made, no file
  Skipped,     // refused for the reason given; nothing is written for it
  Failed,      // the target refused it (error); no part of its file is left
  ReadFailed,  // its data could not be read from the package (error); no part of its file is left
};

// Why an entry was skipped.
enum class SkipReason {
  None,
  ParentComponent,  // a component "..", which would lead out of the folder
  ZeroByte,         // a zero byte, which would cut the name short at the system call
  NotADirectory,    // a link or other non-directory where one of its directories belongs
  NotAFile,         // a link, directory or special file where its file belongs
  NameTooLong,      // a component longer than the file system allows
  NoFileName,       // it has data, but its name ends at a directory (empty, closing separator)
};

struct EntryOutcome {
  EntryResult result = EntryResult::Written;
  SkipReason reason = SkipReason::None;
  int error = 0;  // the system's error of a failure

  // Whether its file holds its data or it had none: nothing of it is lost.
  bool Done() const { return result == EntryResult::Written || result == EntryResult::NoData; }
  // A failure of the target as a whole: every later entry would fail alike, so writing stops.
  bool StopsWriting() const;
};

// The report line of an entry not done, naming it and the reason; nothing for one that is.
std::optional<std::string> EntryReportLine(const std::string& storedName,
                                           const EntryOutcome& outcome);

// Writes package entries below one article folder and nowhere else. Stored names are split at
// backslashes and forward slashes. Every directory is entered with O_NOFOLLOW, and a file is
// never written through a link, so a link inside the folder (or the folder itself being one)
// leads nowhere. A name holding a component ".." or a zero byte writes nothing. A file that
// cannot be written whole is removed. Each step says what became of its entry.
class EntryWriter {
 public:
  // articleFolder: a native directory path, with or without its closing '/'.
  explicit EntryWriter(const std::string& articleFolder);

  // Whether the folder could be opened; without it every entry fails with its cause.
  bool FolderOpen() const { return folder_.Valid(); }

  // The directories of the stored name, then its file when the entry has data. An entry
  // without data creates no file and leaves an existing one alone.
  EntryOutcome EntryStep(const std::string& storedName, const std::string_view* data);
  // Creates, one level at a time, every directory the stored name holds before its last
  // separator.
  EntryOutcome MakeEntryDirectories(const std::string& storedName);
  // Creates or replaces the file of the stored name with data. A file that is linked elsewhere
  // as well is replaced, not written through.
  EntryOutcome WriteEntryFile(const std::string& storedName, std::string_view data);

  // Data copies count their bytes there and stop at a cancel (WorkCancelled), removing the file
  // being written.
  void SetProgress(work::Progress* progress) { progress_ = progress; }

  // From here on every directory made and every file written is noted, a replaced file kept
  // aside under a hidden name, so that Undo can put the folder back as it was.
  void KeepUndo() { keepUndo_ = true; }
  // Removes what was written since KeepUndo and brings the replaced files back.
  void Undo();
  // Drops the replaced files for good.
  void Commit();

  // The same for an entry whose data lies in a package file (copied by the kernel) or in the
  // catalogue.
  EntryOutcome CopyEntryStep(const std::string& storedName, const FileSpan* data);
  EntryOutcome CopyEntryFile(const std::string& storedName, const FileSpan& data);

 private:
  // A directory reached: its descriptor (owned by the writer), or why it was not.
  struct Reached {
    int fd = -1;
    EntryOutcome outcome;
  };

  // The entry's file opened for replacing, in the directory dirFd; or why it was not.
  struct OpenedFile {
    UniqueFd fd;
    int dirFd = -1;
    std::string name;
    EntryOutcome outcome;
  };

  Reached EnterDirectories(const std::vector<std::string_view>& directories, bool create);
  OpenedFile OpenEntryFile(const std::string& storedName);
  // Notes the file about to be written in dirFd, moving an existing one aside; false, with
  // errno, when it cannot be moved.
  bool NoteFile(int dirFd, const std::string& directory, const std::string& name);

  // A file written, in the directory at its path below the folder, and where its former
  // contents wait (empty for a new file).
  struct WrittenFile {
    std::string directory;
    std::string name;
    std::string kept;
  };

  UniqueFd folder_;
  int folderError_ = 0;
  work::Progress* progress_ = nullptr;
  bool keepUndo_ = false;
  std::vector<std::string> madeDirectories_;
  std::vector<WrittenFile> written_;
  // The directory reached by the previous entry: entries of one directory come together.
  std::string cachedPath_;
  UniqueFd cachedFd_;
};

// Copies an entry's data to the open file out at its offset, by the kernel while it can. Nothing
// when all of it was copied; else whether the read (ReadFailed) or the write (Failed) failed.
std::optional<EntryOutcome> CopyEntryData(const FileSpan& data, int out,
                                          work::Progress* progress = nullptr);

// One-entry forms for callers that write a single entry.
EntryOutcome EntryStep(const std::string& articleFolder, const std::string& storedName,
                       const std::string_view* data);
EntryOutcome MakeEntryDirectories(const std::string& articleFolder, const std::string& storedName);
EntryOutcome WriteEntryFile(const std::string& articleFolder, const std::string& storedName,
                            std::string_view data);

}  // namespace velmora::package

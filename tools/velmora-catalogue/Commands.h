#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/FileCare.h"
#include "table/BackupSettings.h"

namespace velmora::tool {

// What every command is given: the catalogue and how long to wait for another program's write.
struct Options {
  std::filesystem::path catalogue = "items.mdb";
  int busyTimeoutMs = db::kBusyTimeoutMs;
};

// Each returns the exit status: 0 done, 1 done in part or not at all (said on standard error).
int List(const Options& options, bool bin);
int Show(const Options& options, std::int64_t id);
// With names, only the attached files they name (lines of the article's name list) are written.
int Export(const Options& options, std::int64_t id, const std::string& directory,
           const std::vector<std::string>& names = {});
// Writes the attached file the name names to standard output.
int Cat(const Options& options, std::int64_t id, const std::string& name);
int ExportAll(const Options& options, const std::string& directory);
int Check(const Options& options);
int Backup(const Options& options, const std::string& file);
// The backup Velmora makes at start, into the backup folder, as the settings say.
int KeptBackup(const Options& options);
// Writes the change into the settings file (when there is one), then prints the settings and the
// catalogue's backups.
int BackupSettings(const Options& options, const table::SettingsChange& change);
int Compact(const Options& options);
// Brings the articles of an Access file into `catalogue` (made when missing), all or nothing.
int ImportAccess(const Options& options, const std::string& source, const std::string& catalogue,
                 const std::string& codePage);
// Copies every article of the catalogue `source` (a file or a server address) with its id into
// the new catalogue `target`, all or nothing.
int Copy(const std::string& source, const std::string& target);

}  // namespace velmora::tool

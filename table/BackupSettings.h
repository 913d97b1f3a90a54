#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::table {

// A kept backup, newest first: the daily one is the newest copy, the weekly one a copy about a
// week older than that, the monthly one about thirty days older than the weekly one.
enum class BackupSlot { Daily, Weekly, Monthly };

// "daily", "weekly", "monthly": in the settings file and in the backups' file names.
std::string_view SlotName(BackupSlot slot);
// The slots so named, in slot order and each once; nothing when a name is none of them or no name
// is given. Case and surrounding spaces are ignored.
std::optional<std::vector<BackupSlot>> SlotsNamed(const std::vector<std::string>& names);

// Which start-up backups Velmora makes and where, as the settings file says.
struct BackupSettings {
  bool enabled = true;
  // Relative to the catalogue's folder, or absolute.
  std::filesystem::path folder = "backups";
  std::vector<BackupSlot> keep = {BackupSlot::Daily, BackupSlot::Weekly, BackupSlot::Monthly};
  // The settings file they come from, for messages; empty for the defaults.
  std::filesystem::path source;

  bool Keeps(BackupSlot slot) const;

  bool operator==(const BackupSettings&) const = default;
};

// The folder the catalogue's backups go into. A relative folder is taken beside the catalogue; an
// absolute one holds a folder per catalogue, <name>-<8 hex digits of its full path>, so that two
// catalogues of one name never rotate each other's copies.
std::filesystem::path BackupFolder(const std::filesystem::path& catalogue,
                                   const BackupSettings& settings = {});

// What the settings file holds, and a Russian sentence for each thing in it Velmora could not
// take; the default stands in for each such value.
struct LoadedSettings {
  BackupSettings backups;
  std::vector<std::string> notices;
};

// $XDG_CONFIG_HOME/velmora/velmora.conf, or ~/.config/velmora/velmora.conf when XDG_CONFIG_HOME is
// unset, empty or relative; empty when HOME is needed and not known.
std::filesystem::path SettingsFile(const std::string& xdgConfigHome, const std::string& home);
// The same for this process's environment.
std::filesystem::path UserSettingsFile();
// HOME, or the home folder the password database gives when HOME is unset.
std::string UserHome();

// Reads the file (an INI file, the group [backups]); never throws. A missing file gives the
// defaults without a word.
LoadedSettings LoadSettings(const std::filesystem::path& file);

// Values to write into the settings file; what is not given stays as the file has it.
struct SettingsChange {
  std::optional<bool> enabled;
  std::optional<std::filesystem::path> folder;
  std::optional<std::vector<BackupSlot>> keep;
};

// Writes the change, replacing the file whole at the end; the file's other settings stay, its
// comments do not. A file that cannot be read as settings is left alone rather than rewritten.
// Throws CatalogueError.
void ChangeSettings(const std::filesystem::path& file, const SettingsChange& change);

}  // namespace velmora::table

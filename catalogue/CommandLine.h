#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace velmora::catalogue {

// The environment variables that place the user's catalogue; empty when unset.
struct UserFolders {
  std::string xdgDataHome;
  std::string home;
};

// Open the catalogue window on `file`. `userCatalogue` marks Velmora's own folder, which is
// created when missing.
struct OpenCatalogue {
  std::filesystem::path file;
  bool userCatalogue = false;
};

// End at once: print `text` (to standard output when `status` is 0, else to standard error).
struct Finish {
  std::string text;
  int status = 0;
};

using Launch = std::variant<OpenCatalogue, Finish>;

// What `velmora ARGS...` asks for; ARGS exclude the program name. Needs no display.
Launch ParseCommandLine(const std::vector<std::string>& args, const UserFolders& folders);

// $XDG_DATA_HOME/velmora/items.mdb, or ~/.local/share/velmora/items.mdb when XDG_DATA_HOME is
// unset, empty or relative; empty when HOME is needed and unset.
std::filesystem::path UserCatalogue(const UserFolders& folders);

// Creates the missing folders above `file`, private to the user. Throws std::runtime_error.
void CreateCatalogueFolder(const std::filesystem::path& file);

}  // namespace velmora::catalogue

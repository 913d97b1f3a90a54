#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::package {

// Files a package must never hold, such as the open catalogue and its journals, which change
// while they would be read: the files with these names in the directory (dev, ino).
struct LeftOutFiles {
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> names;

  bool Holds(dev_t directoryDev, ino_t directoryIno, std::string_view name) const;
  // Whether the file at path (not a directory source) is one of them.
  bool HoldsPath(const std::string& path) const;
};

}  // namespace velmora::package

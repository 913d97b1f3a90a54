#include "package/LeftOutFiles.h"

#include <sys/stat.h>

#include <algorithm>

namespace velmora::package {

bool LeftOutFiles::Holds(dev_t directoryDev, ino_t directoryIno, std::string_view name) const {
  return directoryDev == dev && directoryIno == ino &&
         std::find(names.begin(), names.end(), name) != names.end();
}

bool LeftOutFiles::HoldsPath(const std::string& path) const {
  if (names.empty()) return false;
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  struct stat st {};
  return ::stat(directory.c_str(), &st) == 0 && Holds(st.st_dev, st.st_ino, name);
}

}  // namespace velmora::package

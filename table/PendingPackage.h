#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "package/ByteSource.h"
#include "package/UniqueFd.h"

namespace velmora::catalogue {

// A package waiting for its article's post: a file without a name in the catalogue's folder, on
// the catalogue's disk and never in memory. Having no name, it goes when this object does or
// when the program ends however it ends, and it can never be packed itself.
class PendingPackage {
 public:
  // Throws std::runtime_error, with the folder and the cause, when no such file can be made.
  explicit PendingPackage(const std::filesystem::path& catalogue);

  // Open for reading and writing, at offset 0 when made.
  int Fd() const { return fd_.Get(); }
  std::uint64_t Size() const;
  // Reads the package; valid while this object is.
  package::FdSource Source() const { return package::FdSource(fd_.Get(), Size()); }

 private:
  package::UniqueFd fd_;
};

}  // namespace velmora::catalogue

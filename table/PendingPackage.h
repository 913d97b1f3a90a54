#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "package/ByteSource.h"
#include "package/UniqueFd.h"
#include "platform/work/Progress.h"
#include "table/PackageAppend.h"

namespace velmora::db {
class Connection;
}

namespace velmora::table {

class PendingParts;

// A package waiting for its article's post: a file without a name in the catalogue's folder, on
// the catalogue's disk and never in memory. Having no name, it goes when this object does or
// when the program ends however it ends, and it can never be packed itself.
class PendingPackage {
 public:
  // Throws std::runtime_error, with the folder and the cause, when no such file can be made.
  // A package larger than `room` will not fit its article's value and is moved into parts of
  // partSize bytes by Settle.
  explicit PendingPackage(const std::filesystem::path& catalogue, std::uint64_t room = UINT64_MAX,
                          std::int64_t partSize = 0);
  // Calls the drop handler when parts were written.
  ~PendingPackage();
  PendingPackage(const PendingPackage&) = delete;
  PendingPackage& operator=(const PendingPackage&) = delete;

  // Open for reading and writing, at offset 0 when made.
  int Fd() const { return fd_.Get(); }
  std::uint64_t Size() const;
  // Reads the package while it is in the file; valid while this object is.
  package::FdSource Source() const { return package::FdSource(fd_.Get(), Size()); }

  // Once the file is written whole: moves a package too large for the value into pending parts
  // (on the calling thread, which may be a worker) and empties the file. A failure or a cancel
  // leaves the file as it was and the parts written so far to the drop handler's sweep.
  void Settle(work::Progress* progress);
  // The pending parts holding the package, or null while it is in the file.
  const PendingParts* Parts() const { return parts_.get(); }
  // Makes what this object holds the entries added to `base`, which then holds `count` entries;
  // before Settle, which moves them into parts by the same rule as a whole package.
  void AppendTo(const PackageBase& base, std::int32_t count);
  // The package the added entries follow; null for a whole package.
  const PackageBase* Base() const { return base_ ? &*base_ : nullptr; }
  std::int32_t Count() const { return count_; }
  // Called, on any thread, when parts this package wrote are no longer wanted.
  void OnDrop(std::function<void()> dropped) { dropped_ = std::move(dropped); }

 private:
  std::filesystem::path catalogue_;
  std::uint64_t room_;
  std::int64_t partSize_;
  package::UniqueFd fd_;
  std::unique_ptr<PendingParts> parts_;
  std::optional<PackageBase> base_;
  std::int32_t count_ = 0;
  std::function<void()> dropped_;
};

// Inside the post's write transaction: makes `package` that of article id, growing the stored
// package where it holds added entries alone. Throws as StorePackage does, and EngineError when
// the package that added entries follow is no longer the article's.
void StorePendingPackage(db::Connection& connection, std::int64_t id, const PendingPackage& package,
                         work::Progress* progress = nullptr);

}  // namespace velmora::table

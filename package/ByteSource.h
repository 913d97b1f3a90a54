#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::package {

// Where an entry's header begins in a package, known without walking the entries before it.
// check: EntryCheck of the entry's stored name and DataSize, so that a note that no longer
// describes the package is told from one that does.
struct KnownEntry {
  std::size_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t check = 0;
};

// Bytes that can be read at any offset without being held in memory: a package in a file or in
// the catalogue.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Up to n bytes at offset into `into`: the count read, 0 at the end, -1 (errno set) on failure.
  virtual std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) = 0;
  // The open file holding these bytes from its offset 0, so the kernel can copy them; -1 when
  // they lie elsewhere.
  virtual int Fd() const { return -1; }
  // The entry nearest at or before entry `index` whose start the store keeps; nothing when it
  // keeps none.
  virtual std::optional<KnownEntry> KnownEntryBefore(std::size_t) { return std::nullopt; }
};

// The first `size` bytes of an open file (not owned).
class FdSource final : public ByteSource {
 public:
  FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace velmora::package

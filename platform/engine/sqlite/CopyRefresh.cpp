/*
 * Brings an existing copy of a SQLite database up to date by writing only the pages that differ.
 * Begin opens the copy through a VFS of its own, which sends writes to a log beside the copy;
 * CopyFrom writes the source into that view, and OpenImage shows the result while the copy is
 * still untouched. Commit seals the log with a checksummed trailer, plays its pages into the copy
 * and removes it. FinishRefresh completes a sealed log left behind and drops an unsealed one. A
 * lock on the log keeps two refreshes apart.
 */
#include "platform/engine/CopyRefresh.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/Message.h"

namespace velmora::db {
namespace fs = std::filesystem;

namespace {

// The log: records of an 8-byte page number and the page, then, once sealed, the trailer.
constexpr char kMagic[8] = {'V', 'L', 'M', 'P', 'A', 'G', 'E', '1'};
constexpr std::size_t kRecordHead = sizeof(std::uint64_t);
// The log is read in pieces of about this size, so memory use does not grow with the log.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Lies at the very end of the log, so a reader finds it from the file's size alone. It is written
// as it lies in memory, and the checksum must stay last because the hash covers everything before
// it.
struct Trailer {
  char magic[8];
  std::uint32_t pageSize;
  // Fills the gap before the 8-byte fields, so that no padding with undefined bytes gets into the
  // hash.
  std::uint32_t unused;
  std::uint64_t count;
  std::uint64_t finalSize;
  std::int64_t takenNs;
  std::uint64_t checksum;
};
static_assert(sizeof(Trailer) == 48);

// Owns a descriptor; -1 stands for none. It can be moved but not copied, so each descriptor is
// closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The old descriptor goes to the temporary and is closed with it: `logFd = Fd()` closes the
    // log and so gives up its lock.
    std::swap(fd_, other.fd_);
    return *this;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The error is passed in as a value, because building the message could change errno.
[[noreturn]] void Fail(const fs::path& copy, int error) {
  throw CatalogueError(
      text::Message(QCoreApplication::translate("SqliteFile", "Не удалось обновить копию %1: %2"),
                    {Quoted(copy), std::generic_category().message(error)}));
}

// Whole reads and writes, or false with errno set; a read past the end leaves errno 0.
bool ReadAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // pread leaves errno alone at the end of a file, so it is cleared here; Overlay::Read
      // depends on telling a short file from a failed read.
      if (got == 0) errno = 0;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool WriteAt(int fd, const void* from, std::size_t size, std::uint64_t offset) {
  const auto* in = static_cast<const char*>(from);
  while (size > 0) {
    // A write may take only part of the bytes; the loop goes on behind them until all are written.
    const ssize_t put = ::pwrite(fd, in, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    in += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

// A word-wise hash: enough to tell a torn or foreign trailer from a sealed log.
std::uint64_t Mix(std::uint64_t hash, const unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = 0;
    // The last word may be partial and is filled up with zeros: 20 bytes make two full words and
    // one of four bytes. memcpy also spares the data any need for alignment.
    std::memcpy(&word, data + i, std::min<std::size_t>(8, size - i));
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  }
  return hash;
}

std::uint64_t TrailerHash(std::uint64_t hash, const Trailer& trailer) {
  // Goes on from the hash of the records, so a change in either the records or the trailer's
  // fields changes the checksum.
  return Mix(hash, reinterpret_cast<const unsigned char*>(&trailer), offsetof(Trailer, checksum));
}

// The hash of the log's first `bytes`, read back from the disk.
std::optional<std::uint64_t> HashOf(int fd, std::uint64_t bytes) {
  std::vector<unsigned char> buffer(kChunk);
  std::uint64_t hash = 0x51ED270B27F8A4C3ull;
  for (std::uint64_t at = 0; at < bytes;) {
    // kChunk is a multiple of 8, so only the last piece can end in a partial word and the result
    // is that of hashing the log in one go.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, bytes - at));
    if (!ReadAt(fd, buffer.data(), size, at)) return std::nullopt;
    hash = Mix(hash, buffer.data(), size);
    at += size;
  }
  return hash;
}

bool Syncs(int fd) {
  return ::fsync(fd) == 0;
}

void SyncOrFail(int fd, const fs::path& copy) {
  if (!Syncs(fd)) Fail(copy, errno);
}

timespec TimeSpec(std::int64_t ns) {
  // For example, 1'500'000'000 becomes 1 second and 500'000'000 nanoseconds.
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

std::int64_t Nanoseconds(fs::file_time_type time) {
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is counted.
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
}

// Plays the sealed log's records into the copy, sets its size and time, durably.
void Play(int log, const Trailer& trailer, const fs::path& copy) {
  // May be repeated after an interruption: every page is written whole to a place fixed by its
  // number, so a second run ends in the same state.
  const Fd out(::open(copy.c_str(), O_WRONLY | O_CLOEXEC));
  if (!out.Valid()) Fail(copy, errno);
  const std::size_t record = kRecordHead + trailer.pageSize;
  // With 4096-byte pages a record takes 4104 bytes and 255 of them fit in a chunk; with 65536-byte
  // pages it is 15.
  const std::size_t perChunk = std::max<std::size_t>(1, kChunk / record);
  std::vector<unsigned char> buffer(perChunk * record);
  for (std::uint64_t done = 0; done < trailer.count;) {
    const std::size_t records =
        static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, trailer.count - done));
    if (!ReadAt(log, buffer.data(), records * record, done * record)) Fail(copy, errno);
    for (std::size_t i = 0; i < records; ++i) {
      const unsigned char* at = buffer.data() + i * record;
      std::uint64_t page = 0;
      std::memcpy(&page, at, kRecordHead);
      // Pages are numbered from 1, so page 3 of a database with 4096-byte pages starts at byte
      // 8192.
      if (!WriteAt(out.Get(), at + kRecordHead, trailer.pageSize, (page - 1) * trailer.pageSize)) {
        Fail(copy, errno);
      }
    }
    done += records;
  }
  // After the pages, because the log may hold some beyond the final size; this cuts them off
  // again.
  if (::ftruncate(out.Get(), static_cast<off_t>(trailer.finalSize)) != 0) Fail(copy, errno);
  const timespec times[2] = {TimeSpec(trailer.takenNs), TimeSpec(trailer.takenNs)};
  // Set after the last write and the resizing, as both would change the modification time.
  if (::futimens(out.Get(), times) != 0) Fail(copy, errno);
  // The callers remove the log as soon as this returns, so the copy must have reached the disk by
  // then.
  SyncOrFail(out.Get(), copy);
}

// The log's trailer when it is sealed: whole, and its records the ones it was sealed over.
std::optional<Trailer> SealOf(int log) {
  struct stat info {};
  if (::fstat(log, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(Trailer))) {
    return std::nullopt;
  }
  // Everything before the trailer must be whole records: two with 4096-byte pages take 8208 bytes,
  // in a log of 8256.
  const auto records = static_cast<std::uint64_t>(info.st_size) - sizeof(Trailer);
  Trailer trailer{};
  if (!ReadAt(log, &trailer, sizeof trailer, records)) return std::nullopt;
  // The page size is checked for range and for being a power of two, and the count must fit the
  // file's length. These cheap tests spare an unsealed log the reading of all its records.
  const bool shaped = std::memcmp(trailer.magic, kMagic, sizeof kMagic) == 0 &&
                      trailer.pageSize >= 512 && trailer.pageSize <= 65536 &&
                      (trailer.pageSize & (trailer.pageSize - 1)) == 0 &&
                      records == trailer.count * (kRecordHead + trailer.pageSize);
  if (!shaped) return std::nullopt;
  const std::optional<std::uint64_t> hash = HashOf(log, records);
  if (!hash || TrailerHash(*hash, trailer) != trailer.checksum) return std::nullopt;
  return trailer;
}

// Tells whether the path still leads to the open file. The name may have been removed, or given to
// a new file, between opening and locking.
bool SameFile(int fd, const fs::path& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void RemoveLog(const fs::path& copy) {
  // A log already gone is as good as removed.
  if (::unlink(RefreshLog(copy).c_str()) != 0 && errno != ENOENT) Fail(copy, errno);
  SyncFolder(copy.parent_path());
}

// What the VFS shows SQLite as the copy: the old file with the log's pages over it.
struct Overlay {
  sqlite3_vfs* base = nullptr;
  fs::path copy;
  Fd copyFd;
  Fd logFd;
  std::uint32_t pageSize = 0;
  // The size SQLite sees: at first the old file's, then moved by writes and truncation, and at
  // last the finalSize of the trailer.
  std::uint64_t size = 0;
  // Page number -> where its bytes lie in the log.
  std::unordered_map<std::uint64_t, std::uint64_t> pages;
  // Where the next record goes. It moves on only after a whole record was written, so a failed one
  // is overwritten or left out of the seal's count.
  std::uint64_t logEnd = 0;
  // The most bytes the records may take; the trailer is not counted.
  std::uint64_t limit = 0;
  // Tells CopyFrom that the log's limit, and not some other failure, ended the copying.
  bool overflowed = false;
  // The page Write is putting together. It is separate from `old`, because WritePage compares the
  // two.
  std::vector<unsigned char> scratch;
  std::vector<unsigned char> old;

  // Bytes [offset, offset + size) as SQLite should see them; SQLITE_IOERR_SHORT_READ past the end.
  int Read(unsigned char* into, std::size_t count, std::uint64_t offset) const {
    while (count > 0) {
      if (offset >= size) {
        // SQLite expects the part of a short read that could not be filled to be zeros.
        std::memset(into, 0, count);
        return SQLITE_IOERR_SHORT_READ;
      }
      // With 4096-byte pages, offset 10000 is byte 1808 of page 3.
      const std::uint64_t page = offset / pageSize + 1;
      const std::uint64_t within = offset % pageSize;
      const std::size_t part = static_cast<std::size_t>(
          std::min<std::uint64_t>({count, pageSize - within, size - offset}));
      if (const auto found = pages.find(page); found != pages.end()) {
        if (!ReadAt(logFd.Get(), into, part, found->second + within)) return SQLITE_IOERR_READ;
      } else {
        // The view may have grown beyond the old file. Bytes the file does not have stay zero, and
        // only a read with errno set is an error.
        std::memset(into, 0, part);
        if (!ReadAt(copyFd.Get(), into, part, offset) && errno != 0) return SQLITE_IOERR_READ;
      }
      into += part;
      count -= part;
      offset += part;
    }
    return SQLITE_OK;
  }

  // Takes a whole page and may change it: bytes 18 and 19 of page 1 give the journal mode, 2 for a
  // write-ahead log and 1 for a rollback journal. PageSizeOf accepts only the latter, so a copy
  // left at 2 could not be refreshed again.
  int WritePage(std::uint64_t page, unsigned char* image) {
    // A copy stands alone: it keeps the rollback journal, whatever mode the catalogue is in.
    if (page == 1 && image[18] == 2 && image[19] == 2) image[18] = image[19] = 1;
    // Comes before the comparison with the old file: a logged page that returns to its old content
    // must still replace the logged one. Writing in place also keeps one record to a page, so
    // pages.size() is the number of records.
    if (const auto found = pages.find(page); found != pages.end()) {
      return WriteAt(logFd.Get(), image, pageSize, found->second) ? SQLITE_OK : SQLITE_IOERR_WRITE;
    }
    old.resize(pageSize);
    // A page the old file lacks or cannot deliver counts as changed and is logged.
    const bool held = ReadAt(copyFd.Get(), old.data(), pageSize, (page - 1) * pageSize);
    if (held && std::memcmp(old.data(), image, pageSize) == 0) return SQLITE_OK;
    if (logEnd + kRecordHead + pageSize > limit) {
      overflowed = true;
      return SQLITE_FULL;
    }
    if (!WriteAt(logFd.Get(), &page, kRecordHead, logEnd) ||
        !WriteAt(logFd.Get(), image, pageSize, logEnd + kRecordHead)) {
      return SQLITE_IOERR_WRITE;
    }
    pages.emplace(page, logEnd + kRecordHead);
    logEnd += kRecordHead + pageSize;
    return SQLITE_OK;
  }

  // Splits the write at page borders: 100 bytes at offset 4000, with 4096-byte pages, put 96 bytes
  // into page 1 and 4 into page 2.
  int Write(const unsigned char* from, std::size_t count, std::uint64_t offset) {
    scratch.resize(pageSize);
    while (count > 0) {
      const std::uint64_t page = offset / pageSize + 1;
      const std::uint64_t start = (page - 1) * pageSize;
      const std::uint64_t within = offset - start;
      const std::size_t part =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, pageSize - within));
      if (part < pageSize) {
        // A partial write needs the rest of its page, taken from the log or the old file. A short
        // read is fine here, since the missing part comes back as zeros.
        const int rc = Read(scratch.data(), pageSize, start);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
      }
      std::memcpy(scratch.data() + within, from, part);
      if (const int rc = WritePage(page, scratch.data()); rc != SQLITE_OK) return rc;
      size = std::max(size, offset + part);
      from += part;
      count -= part;
      offset += part;
    }
    return SQLITE_OK;
  }
};

// `base` must come first, as SQLite passes a pointer to it and Of casts that back to the whole.
struct OverlayFile {
  sqlite3_file base;
  Overlay* overlay;
};

Overlay& Of(sqlite3_file* file) {
  return *reinterpret_cast<OverlayFile*>(file)->overlay;
}

// The descriptors belong to the Overlay and stay open, so OpenImage can open the same view after
// the target was closed.
int Close(sqlite3_file*) {
  return SQLITE_OK;
}
int Read(sqlite3_file* file, void* into, int count, sqlite3_int64 offset) {
  return Of(file).Read(static_cast<unsigned char*>(into), static_cast<std::size_t>(count),
                       static_cast<std::uint64_t>(offset));
}
int Write(sqlite3_file* file, const void* from, int count, sqlite3_int64 offset) {
  return Of(file).Write(static_cast<const unsigned char*>(from), static_cast<std::size_t>(count),
                        static_cast<std::uint64_t>(offset));
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  // Pages already logged beyond the new size stay in the log; Play writes them and then cuts the
  // file.
  Of(file).size = static_cast<std::uint64_t>(size);
  return SQLITE_OK;
}
// Durability comes with Commit, once the new state has passed its check.
int Sync(sqlite3_file*, int) {
  return SQLITE_OK;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(Of(file).size);
  return SQLITE_OK;
}
// The copy is this refresh's alone while it runs; there is nothing to lock against.
int Lock(sqlite3_file*, int) {
  return SQLITE_OK;
}
int CheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
// None is passed on: a size hint, for one, would grow the old copy itself.
int FileControl(sqlite3_file*, int, void*) {
  return SQLITE_NOTFOUND;
}
int SectorSize(sqlite3_file*) {
  return 4096;
}
int DeviceCharacteristics(sqlite3_file*) {
  return 0;
}

// Version 1 ends with DeviceCharacteristics, so SQLite never calls the shared-memory and mapping
// entries left null. Lock serves for both locking and unlocking, as neither does anything.
constexpr sqlite3_io_methods kOverlayMethods = {1,
                                                Close,
                                                Read,
                                                Write,
                                                Truncate,
                                                Sync,
                                                FileSize,
                                                Lock,
                                                Lock,
                                                CheckReservedLock,
                                                FileControl,
                                                SectorSize,
                                                DeviceCharacteristics,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr};

Overlay& OverlayOf(sqlite3_vfs* vfs) {
  return *static_cast<Overlay*>(vfs->pAppData);
}
sqlite3_vfs* Base(sqlite3_vfs* vfs) {
  return OverlayOf(vfs).base;
}

// The main database is the copy seen through the log; temporary files are the default VFS's.
int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0)
    return Base(vfs)->xOpen(Base(vfs), name, file, flags, outFlags);
  auto* own = reinterpret_cast<OverlayFile*>(file);
  // No file is opened here: Begin has already opened the copy and the log, and every main database
  // of this VFS shares that one Overlay.
  own->overlay = &OverlayOf(vfs);
  own->base.pMethods = &kOverlayMethods;
  if (outFlags != nullptr) *outFlags = flags;
  return SQLITE_OK;
}
// This and the methods below pass the default VFS as the first argument, since its methods expect
// their own object and not this one.
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return Base(vfs)->xDelete(Base(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  return Base(vfs)->xAccess(Base(vfs), name, flags, result);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Base(vfs)->xFullPathname(Base(vfs), name, size, out);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xRandomness(Base(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
  return Base(vfs)->xSleep(Base(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* now) {
  return Base(vfs)->xCurrentTime(Base(vfs), now);
}
int LastError(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xGetLastError(Base(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return Base(vfs)->xCurrentTimeInt64(Base(vfs), now);
}

// The copy's page size when it can be refreshed: a database in rollback mode, whole pages.
std::optional<std::uint32_t> PageSizeOf(int fd) {
  unsigned char header[100];
  struct stat info {};
  if (!ReadAt(fd, header, sizeof header, 0) || ::fstat(fd, &info) != 0) return std::nullopt;
  // The 16 bytes compared include the literal's closing NUL, which is part of SQLite's header.
  if (std::memcmp(header, "SQLite format 3", 16) != 0 || header[18] != 1 || header[19] != 1) {
    return std::nullopt;
  }
  // Stored high byte first: 0x10 0x00 is 4096. The value 65536 does not fit in two bytes, so the
  // format writes it as 1.
  const std::uint32_t raw = (std::uint32_t{header[16]} << 8) | header[17];
  const std::uint32_t pageSize = raw == 1 ? 65536 : raw;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 ||
      static_cast<std::uint64_t>(info.st_size) % pageSize != 0) {
    return std::nullopt;
  }
  return pageSize;
}

}  // namespace

// Lives on the heap and must not move, because the registered VFS holds pointers to the overlay
// and to the name.
struct CopyRefresh::State {
  Overlay overlay;
  std::string vfsName;
  sqlite3_vfs vfs{};
  bool registered = false;
  std::optional<Database> target;
  // Log bytes played into the copy, page numbers included; BytesWritten takes those off again.
  std::uint64_t played = 0;
  bool sealed = false;
  Trailer trailer{};

  // The database closes before its VFS is unregistered. An unsealed log is worthless and goes; a
  // sealed one stays, so that FinishRefresh can complete an interrupted Commit. The lock is
  // released after that, when the members are destroyed.
  ~State() {
    target.reset();
    if (registered) sqlite3_vfs_unregister(&vfs);
    if (!sealed && overlay.logFd.Valid()) ::unlink(RefreshLog(overlay.copy).c_str());
  }
};

CopyRefresh::CopyRefresh(std::unique_ptr<State> state) : state_(std::move(state)) {}

CopyRefresh::~CopyRefresh() = default;

fs::path RefreshLog(const fs::path& copy) {
  return copy.string() + ".pages";
}

// Returns null when this copy cannot be refreshed page by page, for instance because it is
// missing, has another page size or already has a log.
std::unique_ptr<CopyRefresh> CopyRefresh::Begin(const Database& source, const fs::path& copy,
                                                std::uint64_t maxLogBytes) {
  auto state = std::make_unique<State>();
  Overlay& overlay = state->overlay;
  overlay.copy = copy;
  overlay.limit = maxLogBytes;
  overlay.copyFd = Fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
  if (!overlay.copyFd.Valid()) return nullptr;
  const std::optional<std::uint32_t> pageSize = PageSizeOf(overlay.copyFd.Get());
  if (!pageSize || *pageSize != static_cast<std::uint64_t>(source.Integer("PRAGMA page_size"))) {
    return nullptr;
  }
  overlay.pageSize = *pageSize;
  struct stat info {};
  if (::fstat(overlay.copyFd.Get(), &info) != 0) return nullptr;
  overlay.size = static_cast<std::uint64_t>(info.st_size);

  const fs::path log = RefreshLog(copy);
  // O_EXCL keeps an existing log from being overwritten: it is either in use or sealed and waiting
  // for FinishRefresh.
  overlay.logFd = Fd(::open(log.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!overlay.logFd.Valid()) {
    if (errno == EEXIST) return nullptr;
    Fail(copy, errno);
  }
  // Held as long as the log is in use, so that FinishRefresh elsewhere leaves it alone; one that
  // took it first may have removed the name meanwhile.
  if (::flock(overlay.logFd.Get(), LOCK_EX | LOCK_NB) != 0 || !SameFile(overlay.logFd.Get(), log)) {
    // Emptied before returning, so that the State's destructor does not unlink a log that is no
    // longer this refresh's.
    overlay.logFd = Fd();
    return nullptr;
  }

  overlay.base = sqlite3_vfs_find(nullptr);
  // The overlay's address makes the name unique among the refreshes alive in this process.
  state->vfsName = "velmora-refresh-" + std::to_string(reinterpret_cast<std::uintptr_t>(&overlay));
  sqlite3_vfs& vfs = state->vfs;
  vfs.iVersion = 2;
  // SQLite allocates the file object before Open decides its kind, so there must be room for an
  // OverlayFile and for the default VFS's own type.
  vfs.szOsFile = std::max<int>(sizeof(OverlayFile), overlay.base->szOsFile);
  vfs.mxPathname = overlay.base->mxPathname;
  vfs.zName = state->vfsName.c_str();
  vfs.pAppData = &overlay;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = LastError;
  vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 0 keeps this from becoming the default VFS; only a connection that names it gets the
  // overlay.
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  state->registered = true;

  try {
    state->target.emplace(
        Database::Open(copy, SQLITE_OPEN_READWRITE, kBusyTimeoutMs, state->vfsName.c_str()));
  } catch (const CatalogueError& error) {
    // A copy SQLite cannot read is replaced by a new one.
    if (IsDamage(error.Code())) return nullptr;
    throw;
  }
  // The log is the journal: the copy is touched only once the whole new state is checked.
  state->target->Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF",
                      QT_TRANSLATE_NOOP("SqliteFile", "записать"));
  return std::unique_ptr<CopyRefresh>(new CopyRefresh(std::move(state)));
}

CopyRefresh::Copied CopyRefresh::CopyFrom(const Database& source, const PageProgress& progress,
                                          const std::atomic<bool>& cancel) {
  try {
    const bool copied = source.CopyTo(*state_->target, progress, cancel);
    // Closed on success and on a CatalogueError alike, so the connection is finished with the view
    // before OpenImage or Commit uses it.
    state_->target.reset();
    return copied ? Copied::Done : Copied::Cancelled;
  } catch (const CatalogueError&) {
    state_->target.reset();
    if (state_->overlay.overflowed) return Copied::TooLarge;
    throw;
  }
}

// The returned database must be closed before this object is destroyed, as it reads through the
// VFS and the descriptors held here.
Database CopyRefresh::OpenImage() const {
  return Database::Open(state_->overlay.copy, SQLITE_OPEN_READONLY, kBusyTimeoutMs,
                        state_->vfsName.c_str());
}

void CopyRefresh::Seal(fs::file_time_type taken) {
  Overlay& overlay = state_->overlay;
  const int log = overlay.logFd.Get();
  // The records reach the disk before the trailer is written, and the hash then covers what the
  // file really holds.
  SyncOrFail(log, overlay.copy);
  Trailer trailer{};
  std::memcpy(trailer.magic, kMagic, sizeof kMagic);
  trailer.pageSize = overlay.pageSize;
  trailer.count = overlay.pages.size();
  trailer.finalSize = overlay.size;
  trailer.takenNs = Nanoseconds(taken);
  const std::optional<std::uint64_t> hash = HashOf(log, overlay.logEnd);
  if (!hash) Fail(overlay.copy, errno);
  trailer.checksum = TrailerHash(*hash, trailer);
  if (!WriteAt(log, &trailer, sizeof trailer, overlay.logEnd)) Fail(overlay.copy, errno);
  SyncOrFail(log, overlay.copy);
  // Syncs the folder too, as the log's name must survive a crash for FinishRefresh to find it.
  SyncFolder(overlay.copy.parent_path());
  state_->sealed = true;
  state_->trailer = trailer;
}

// Up to the seal an interruption leaves the old copy as it was; after it the log holds all that is
// needed to finish. So the copy is written only after Seal and the log removed only after Play.
void CopyRefresh::Commit(fs::file_time_type taken) {
  Seal(taken);
  const Overlay& overlay = state_->overlay;
  Play(overlay.logFd.Get(), state_->trailer, overlay.copy);
  state_->played = overlay.logEnd;
  RemoveLog(overlay.copy);
}

std::uint64_t CopyRefresh::BytesWritten() const {
  // Counts the log and the pages played into the copy. Three pages of 4096 bytes make 12312 bytes
  // of records, 48 of trailer and 12288 in the copy, 24648 in all.
  const Overlay& overlay = state_->overlay;
  return overlay.logEnd + (state_->sealed ? sizeof(Trailer) : 0) +
         state_->played / (kRecordHead + overlay.pageSize) * overlay.pageSize;
}

void FinishRefresh(const fs::path& copy) {
  const fs::path log = RefreshLog(copy);
  const Fd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT) return;
    Fail(copy, errno);
  }
  // A refresh still at work holds the lock; one finished meanwhile has removed the name.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !SameFile(fd.Get(), log)) return;
  // Without a seal the copy was never touched, so dropping the log is enough. If Play throws, the
  // sealed log stays for another attempt.
  if (const std::optional<Trailer> trailer = SealOf(fd.Get())) Play(fd.Get(), *trailer, copy);
  RemoveLog(copy);
}

}  // namespace velmora::db

// A large package stored into a catalogue in one transaction and read back through, on a
// catalogue file or on a server, each measured for its wall time and its peak memory above the
// baseline. The bytes do not compress (a server would otherwise store less than a file does) and
// are checked when they are read back.
//
//   package_store_bench --create ADDRESS       makes the empty catalogue in the server's database
//   package_store_bench --store CATALOGUE MIB  a new article with a package of MIB MiB
//   package_store_bench --read CATALOGUE       reads the package of the first article through
//   package_store_bench --entries CATALOGUE MIB  a new article with a package of MIB entries of
//                                               1 MiB each (not timed)
//   package_store_bench --add CATALOGUE first|new  adds a file of 1 MiB to the first article, or
//                                               to a new one without files, as the article
//                                               window does: the entry headers walked, the
//                                               pending package written and settled, and the
//                                               post's transaction with the names committed
//
// --store, --read and --add print "SECONDS PEAK_ABOVE_BASELINE_KIB BYTES". CATALOGUE is a file
// (made when missing) or a server's address.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/ProcStatus.h"
#include "package/Entries.h"
#include "package/FileIo.h"
#include "package/FilePackage.h"
#include "package/PackageFile.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "table/ArticleTable.h"
#include "table/PackageAppend.h"
#include "table/PackageStore.h"
#include "table/PendingPackage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longer than a server's part, so that no part repeats another.
constexpr std::size_t kPatternSize = std::size_t{16} << 20;
// As much as the save reads at once.
constexpr std::size_t kReadSize = std::size_t{4} << 20;

// The package's bytes: a random block repeated.
class Pattern {
 public:
  Pattern() : bytes_(kPatternSize, '\0') {
    std::mt19937_64 random(18);
    for (std::size_t i = 0; i < bytes_.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(bytes_.data() + i, &word, 8);
    }
  }
  void Copy(std::uint64_t offset, char* into, std::size_t n) const {
    while (n > 0) {
      const std::size_t at = offset % bytes_.size();
      const std::size_t count = std::min(n, bytes_.size() - at);
      std::memcpy(into, bytes_.data() + at, count);
      into += count;
      offset += count;
      n -= count;
    }
  }
  bool Same(std::uint64_t offset, const char* bytes, std::size_t n) const {
    while (n > 0) {
      const std::size_t at = offset % bytes_.size();
      const std::size_t count = std::min(n, bytes_.size() - at);
      if (std::memcmp(bytes, bytes_.data() + at, count) != 0) return false;
      bytes += count;
      offset += count;
      n -= count;
    }
    return true;
  }

 private:
  std::string bytes_;
};

class PatternSource final : public velmora::package::ByteSource {
 public:
  PatternSource(const Pattern& pattern, std::uint64_t size) : pattern_(pattern), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    if (offset >= size_) return 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    pattern_.Copy(offset, into, count);
    return static_cast<std::int64_t>(count);
  }

 private:
  const Pattern& pattern_;
  std::uint64_t size_;
};

// A package of `entries` files of 1 MiB, each named by its number, their bytes the pattern's.
class EntriesSource final : public velmora::package::ByteSource {
 public:
  EntriesSource(const Pattern& pattern, std::uint64_t entries)
      : pattern_(pattern), entries_(entries) {
    velmora::package::WriteCountedString(header_, velmora::package::kPackageMethod);
    velmora::package::WriteCountedString(header_, velmora::package::kPackageMethodVersion);
    velmora::package::WriteInt32(header_, static_cast<std::int32_t>(entries));
  }
  std::uint64_t Size() const override { return header_.size() + entries_ * kEntrySize; }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    if (offset >= Size()) return 0;
    if (offset < header_.size()) {
      const std::size_t count = std::min<std::size_t>(n, header_.size() - offset);
      std::memcpy(into, header_.data() + offset, count);
      return static_cast<std::int64_t>(count);
    }
    const std::uint64_t index = (offset - header_.size()) / kEntrySize;
    const std::uint64_t within = (offset - header_.size()) % kEntrySize;
    const std::string head = EntryHead(index);
    if (within < head.size()) {
      const std::size_t count = std::min<std::size_t>(n, head.size() - within);
      std::memcpy(into, head.data() + within, count);
      return static_cast<std::int64_t>(count);
    }
    const std::size_t count = std::min<std::size_t>(n, kEntrySize - within);
    pattern_.Copy(offset, into, count);
    return static_cast<std::int64_t>(count);
  }

 private:
  static constexpr std::size_t kNameSize = 10;
  static constexpr std::size_t kEntrySize =
      2 * velmora::package::kInt32Size + kNameSize + (1 << 20);

  static std::string EntryHead(std::uint64_t index) {
    char name[kNameSize + 1];
    std::snprintf(name, sizeof name, "f%05llu.bin", static_cast<unsigned long long>(index));
    std::string head;
    velmora::package::WriteCountedString(head, std::string_view(name, kNameSize));
    velmora::package::WriteInt32(head, 1 << 20);
    return head;
  }

  const Pattern& pattern_;
  std::uint64_t entries_;
  std::string header_;
};

using velmora::bench::StatusKiB;

// Runs `work`; prints its seconds, the peak resident memory above the one before it, and `bytes`.
template <typename Work>
void Report(Work work) {
  const long long baseline = StatusKiB("VmRSS");
  // The peak starts again from the current resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto start = Clock::now();
  const std::uint64_t bytes = work();
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  std::printf("%.6f %lld %llu\n", elapsed.count(), StatusKiB("VmHWM") - baseline,
              static_cast<unsigned long long>(bytes));
}

std::int64_t NewArticle(velmora::db::Connection& connection) {
  connection.Prepare("INSERT INTO [table](nameitem) VALUES('Большой пакет')")->Run();
  return connection.LastInsertRowid();
}

std::int64_t FirstArticle(velmora::db::Connection& connection) {
  const velmora::db::CursorPtr first = connection.Prepare("SELECT min(id) FROM [table]");
  if (!first->Step()) throw std::runtime_error("the catalogue holds no article");
  return first->Int(0);
}

int Store(const char* catalogue, std::uint64_t mebibytes) {
  if (velmora::db::Connection::FeaturesOf(catalogue).localFile &&
      !std::filesystem::exists(catalogue)) {
    velmora::table::CreateEmptyCatalogue(catalogue);
  }
  velmora::db::Connection connection(catalogue);
  const std::int64_t id = NewArticle(connection);
  const Pattern pattern;
  PatternSource source(pattern, mebibytes << 20);
  Report([&] {
    connection.Begin();
    velmora::table::StorePackage(connection, id, source);
    connection.Commit();
    return source.Size();
  });
  return 0;
}

int Read(const char* catalogue) {
  velmora::db::Connection connection(catalogue);
  const std::int64_t id = FirstArticle(connection);
  const Pattern pattern;
  std::string buffer(kReadSize, '\0');
  bool same = true;
  Report([&] {
    const auto package = velmora::table::OpenStoredPackage(connection, id);
    const std::uint64_t size = package->Size();
    for (std::uint64_t offset = 0; offset < size;) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, size - offset));
      velmora::table::ReadExactly(*package, offset, buffer.data(), count);
      same = same && pattern.Same(offset, buffer.data(), count);
      offset += count;
    }
    return size;
  });
  if (!same) {
    std::fprintf(stderr,
                 "package_store_bench: the package read back differs from the one stored\n");
    return 1;
  }
  return 0;
}

int StoreEntries(const char* catalogue, std::uint64_t entries) {
  if (!std::filesystem::exists(catalogue)) velmora::table::CreateEmptyCatalogue(catalogue);
  velmora::db::Connection connection(catalogue);
  const Pattern pattern;
  EntriesSource source(pattern, entries);
  connection.Begin();
  velmora::table::StorePackage(connection, NewArticle(connection), source);
  connection.Commit();
  return 0;
}

// What the article window writes for one file added to the package `stored`: where it grows in
// place, the entries after the base walked and the file written alone.
void WriteAdded(velmora::table::PendingPackage& pending, velmora::package::ByteSource& stored,
                const std::optional<velmora::table::PackageBase>& base, const std::string& path) {
  std::unique_ptr<velmora::package::ByteSource> after;
  velmora::package::EntryHeaders headers;
  if (base) {
    after = velmora::table::AddedEntriesOf(stored, *base);
    if (after) headers = velmora::package::ReadEntryHeaders(*after);
  } else if (stored.Size() > 0) {
    headers = velmora::package::ReadEntryHeaders(stored);
  }
  if ((base && !after) || headers.end != velmora::package::PackageEnd::Whole) {
    throw std::runtime_error("the stored package is damaged");
  }
  const velmora::package::RevisedEntry added{nullptr, "added.bin", path};
  if (base) {
    velmora::package::WriteAddedEntries(pending.Fd(), {added}, 0);
    pending.AppendTo(*base, base->count + static_cast<std::int32_t>(headers.entries.size()) + 1);
    return;
  }
  std::vector<velmora::package::RevisedEntry> whole;
  for (const auto& entry : headers.entries) whole.push_back({&entry, {}, {}});
  whole.push_back(added);
  velmora::package::WriteRevisedPackage(pending.Fd(), whole);
}

int Add(const char* catalogue, bool toFirst) {
  velmora::db::Connection connection(catalogue);
  const std::int64_t id = toFirst ? FirstArticle(connection) : NewArticle(connection);
  const std::string path = std::string(catalogue) + ".added";
  {
    const Pattern pattern;
    std::string bytes(std::size_t{1} << 20, '\0');
    pattern.Copy(7, bytes.data(), bytes.size());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  Report([&] {
    const std::optional<velmora::table::PackageBase> base =
        velmora::table::ReadPackageBase(connection, id);
    velmora::table::PendingPackage pending(catalogue, velmora::table::PackageRoom(connection, id),
                                           velmora::table::PackagePartSize(connection));
    {
      const auto stored = velmora::table::OpenStoredPackage(connection, id);
      WriteAdded(pending, *stored, base, path);
    }
    pending.Settle(nullptr);
    connection.Begin();
    const velmora::db::CursorPtr names = connection.Prepare(
        "UPDATE [table] SET spisfiles=coalesce(spisfiles,'')||'added.bin'||char(13)||char(10) "
        "WHERE id=?");
    names->BindInt(1, id);
    names->Run();
    velmora::table::StorePendingPackage(connection, id, pending);
    connection.Commit();
    return std::uint64_t{1} << 20;
  });
  std::filesystem::remove(path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "--create" && argc == 3) {
      velmora::db::Connection connection(argv[2]);
      velmora::table::CreateEmptyCatalogue(connection);
      return 0;
    }
    if (mode == "--store" && argc == 4) return Store(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "--read" && argc == 3) return Read(argv[2]);
    if (mode == "--entries" && argc == 4) {
      return StoreEntries(argv[2], std::strtoull(argv[3], nullptr, 10));
    }
    if (mode == "--add" && argc == 4) return Add(argv[2], std::string_view(argv[3]) == "first");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "package_store_bench: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: package_store_bench --create ADDRESS | --store CATALOGUE MIB | "
               "--read CATALOGUE | --entries CATALOGUE MIB | --add CATALOGUE first|new\n");
  return 2;
}

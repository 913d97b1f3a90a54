// A large package stored into a catalogue in one transaction and read back through, on a
// catalogue file or on a server, each measured for its wall time and its peak memory above the
// baseline. The bytes do not compress (a server would otherwise store less than a file does) and
// are checked when they are read back.
//
//   package_store_bench --create ADDRESS       makes the empty catalogue in the server's database
//   package_store_bench --store CATALOGUE MIB  a new article with a package of MIB MiB
//   package_store_bench --read CATALOGUE       reads the package of the first article through
//
// --store and --read print "SECONDS PEAK_ABOVE_BASELINE_KIB BYTES". CATALOGUE is a file (made
// when missing) or a server's address.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/support/ProcStatus.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "table/ArticleTable.h"
#include "table/PackageStore.h"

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
  } catch (const std::exception& error) {
    std::fprintf(stderr, "package_store_bench: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: package_store_bench --create ADDRESS | --store CATALOGUE MIB | "
               "--read CATALOGUE\n");
  return 2;
}

// In-memory costs of packing, walking and renaming, apart from the file system.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package/FileIo.h"
#include "package/FilePackage.h"
#include "package/NameConversion.h"
#include "package/PackageReader.h"
#include "package/Sources.h"
#include "package/UniqueFd.h"

namespace {

// Lays out a package by hand: method string, version string, file count, then for each file its
// name and its contents as counted strings. Both readers below take this layout, so the order of
// the writes and a count equal to the number of pairs must be kept.
std::string PackageOf(int files, int fileSize) {
  std::string package;
  velmora::package::WriteCountedString(package, velmora::package::kPackageMethod);
  velmora::package::WriteCountedString(package, velmora::package::kPackageMethodVersion);
  velmora::package::WriteInt32(package, files);
  const std::string data(static_cast<std::size_t>(fileSize), 'x');
  for (int i = 0; i < files; ++i) {
    // The index is part of the name, so no two names are equal, while the folders repeat after a
    // hundred: 205 gives proj\dir5\f205.txt.
    velmora::package::WriteCountedString(
        package, "proj\\dir" + std::to_string(i % 100) + "\\f" + std::to_string(i) + ".txt");
    velmora::package::WriteCountedString(package, data);
  }
  return package;
}

void BM_ReadFilePackage(benchmark::State& state) {
  const std::string package = PackageOf(static_cast<int>(state.range(0)), 1024);
  for (auto _ : state) {
    // A new cursor for each pass makes every pass read the package from its beginning.
    velmora::package::PackageCursor cursor(package);
    std::vector<std::string> report;
    std::size_t bytes = 0;
    velmora::package::ReadFilePackage(cursor, report,
                                      [&](const std::string&, const std::string_view* data) {
                                        // The callback may get a null pointer instead of contents,
                                        // which counts as no bytes. Only lengths are added up, so
                                        // the callback itself adds no copying to the time.
                                        bytes += data != nullptr ? data->size() : 0;
                                      });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.size()));
}
BENCHMARK(BM_ReadFilePackage)->Arg(20000);

// Rewriting a package from file to file with its names converted from Windows-1251, as the
// import of an Access catalogue does: bytes per second of the source package.
void BM_ConvertPackageNames(benchmark::State& state) {
  // 2000 files of 64 KiB make about 125 MiB of contents, so copying contents weighs far more here
  // than the short ASCII names do.
  const std::string package = PackageOf(static_cast<int>(state.range(0)), 64 * 1024);
  const velmora::package::UniqueFd from(::memfd_create("from", 0));
  const velmora::package::UniqueFd to(::memfd_create("to", 0));
  velmora::package::WriteAll(from.Get(), package);
  const velmora::package::NameConverter converter("CP1251");
  // Truncating leaves the file offset where the last pass ended, so the target is rewound as well;
  // otherwise writes at that offset would start past the end and leave a hole of zeros.
  for (auto _ : state) {
    ::ftruncate(to.Get(), 0);
    ::lseek(to.Get(), 0, SEEK_SET);
    const auto result =
        velmora::package::ConvertPackageNames(from.Get(), package.size(), to.Get(), converter);
    benchmark::DoNotOptimize(result.size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.size()));
}
BENCHMARK(BM_ConvertPackageNames)->Arg(2000);

void BM_RenameDuplicates(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < state.range(0); ++i) {
    // One name in ten repeats an earlier one.
    names.push_back("proj\\dir" + std::to_string(i % 100) + "\\f" +
                    std::to_string(i % 10 == 9 ? i - 9 : i) + ".txt");
  }
  for (auto _ : state) {
    // RenameDuplicates works on the vector in place, so each pass needs the original names again.
    // The copy is made inside the loop and is part of the measured time.
    std::vector<std::string> copy = names;
    velmora::package::RenameDuplicates(copy);
    benchmark::DoNotOptimize(copy);
  }
}
// The two sizes show how the cost grows: five times the names should take about five times as long
// if it is linear, and about 25 times if it is quadratic.
BENCHMARK(BM_RenameDuplicates)->Arg(20000)->Arg(100000);

}  // namespace

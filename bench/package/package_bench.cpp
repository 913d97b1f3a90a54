// In-memory costs of packing, walking and renaming, apart from the file system.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package/Entries.h"
#include "package/FileIo.h"
#include "package/FilePackage.h"
#include "package/NameConversion.h"
#include "package/PackageFile.h"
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

// Adding one 1 MiB file to a package of range(0) MiB in 1 MiB entries, as the article window
// rebuilds it: every earlier entry is copied, so the time follows the package, not the file.
// range(0) 0 is the file packed alone, the floor.
void BM_AddOneMiBToAPackage(benchmark::State& state) {
  const int earlierFiles = static_cast<int>(state.range(0));
  const velmora::package::UniqueFd earlier(::memfd_create("earlier", 0));
  velmora::package::WriteAll(earlier.Get(), PackageOf(earlierFiles, 1 << 20));
  const velmora::package::UniqueFd added(::memfd_create("added", 0));
  velmora::package::WriteAll(added.Get(), std::string(1 << 20, 'a'));
  const std::string addedPath = "/proc/self/fd/" + std::to_string(added.Get());
  const velmora::package::UniqueFd to(::memfd_create("to", 0));
  velmora::package::FdSource source(
      earlier.Get(), static_cast<std::uint64_t>(::lseek(earlier.Get(), 0, SEEK_END)));
  const velmora::package::EntryHeaders headers = velmora::package::ReadEntryHeaders(source);
  for (auto _ : state) {
    ::ftruncate(to.Get(), 0);
    ::lseek(to.Get(), 0, SEEK_SET);
    std::vector<velmora::package::RevisedEntry> entries;
    for (const auto& entry : headers.entries) entries.push_back({&entry, {}, {}});
    entries.push_back({nullptr, "added.bin", addedPath});
    velmora::package::WriteRevisedPackage(to.Get(), entries);
  }
  state.SetBytesProcessed(state.iterations() * (std::int64_t{earlierFiles} + 1) * (1 << 20));
}
BENCHMARK(BM_AddOneMiBToAPackage)->Arg(0)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// The same file added to a package that grows in place: the new entry alone is written, so the
// time follows the file. The catalogue's side (parts moved, FileCount written) is measured by
// package_store_bench --add.
void BM_AppendOneMiBToAPackage(benchmark::State& state) {
  const int earlierFiles = static_cast<int>(state.range(0));
  const velmora::package::UniqueFd added(::memfd_create("added", 0));
  velmora::package::WriteAll(added.Get(), std::string(1 << 20, 'a'));
  const std::string addedPath = "/proc/self/fd/" + std::to_string(added.Get());
  const velmora::package::UniqueFd to(::memfd_create("to", 0));
  for (auto _ : state) {
    ::ftruncate(to.Get(), 0);
    ::lseek(to.Get(), 0, SEEK_SET);
    std::vector<velmora::package::RevisedEntry> entries(static_cast<std::size_t>(earlierFiles));
    entries.push_back({nullptr, "added.bin", addedPath});
    velmora::package::WriteAddedEntries(to.Get(), entries, entries.size() - 1);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_AppendOneMiBToAPackage)->Arg(0)->Arg(100)->Arg(3072)->Unit(benchmark::kMillisecond);

}  // namespace

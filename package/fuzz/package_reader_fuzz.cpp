// libFuzzer target: any bytes walk cleanly, within the buffer, with at most one damage line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "package/PackageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  velmora::package::PackageCursor cursor(package);
  std::vector<std::string> report;
  std::size_t handed = 0;
  velmora::package::ReadFilePackage(
      cursor, report, [&](const std::string&, const std::string_view* fileData) {
        ++handed;
        if (fileData == nullptr) {
          return;
        }
        if (fileData->empty() || fileData->data() < package.data() ||
            fileData->data() + fileData->size() > package.data() + package.size()) {
          std::abort();
        }
      });
  std::size_t damaged = 0;
  for (const std::string& line : report) {
    damaged += line.starts_with("Пакет повреждён") ? 1 : 0;
  }
  if (report.empty() || damaged > 1 || (damaged == 1 && !report.back().starts_with("Пакет"))) {
    std::abort();
  }
  // The damage line never says the package broke before an entry that is listed above it.
  const bool listedAny = report.size() > 5;
  if (listedAny && report.back() == velmora::package::DamagedAfterLine(0)) {
    std::abort();
  }
  // Four header lines at most, then one line per entry: never more entries than bytes allow.
  if (handed * 8 > size || report.size() > handed + 6) {
    std::abort();
  }
  return 0;
}

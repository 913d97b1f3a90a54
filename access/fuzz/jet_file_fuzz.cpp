// libFuzzer target: an Access file of any bytes, read through its reader process as the import
// reads it, is read or refused with an AccessError naming it; the process is gone either way.
// Seeded with the Jet test files; the reader itself (libmdb) may loop, swell or crash.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "access/JetFile.h"
#include "package/FileIo.h"
#include "package/UniqueFd.h"

namespace {

using velmora::access::AccessError;
using velmora::access::JetFile;
using velmora::access::JetTable;

// Whether a reader process of this one is still there, running or unreaped. Only readers count:
// the sanitizers keep a symbolizer of their own.
bool ReadersLeft() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name = line.find('(');
    const std::size_t end = line.rfind(')');
    if (name == std::string::npos || end == std::string::npos) continue;
    std::istringstream rest(line.substr(end + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.compare(name + 1, 15, "velmora-jet-rea") == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file =
      (std::filesystem::temp_directory_path() / ("jet-" + std::to_string(::getpid()) + ".mdb"))
          .string();
  {
    const velmora::package::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (!velmora::package::WriteAll(out.Get(),
                                    std::string_view(reinterpret_cast<const char*>(data), size))) {
      std::abort();
    }
  }
  // The table of each Jet test file: Jet 3's Northwind, Jet 4's dates.
  const std::string table = size > 0x14 && data[0x14] == 0 ? "Employees" : "DateTest";
  try {
    JetFile jet(file, "CP1252");
    JetTable rows(jet, table);
    ReadEveryValue(rows);
  } catch (const AccessError& error) {
    if (std::string_view(error.what()).find("«" + file + "»") == std::string_view::npos) {
      std::abort();
    }
  }
  if (ReadersLeft()) std::abort();
  return 0;
}

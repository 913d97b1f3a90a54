// libFuzzer target: whatever the Access reader's process writes, the reading side ends with rows
// read or an AccessError naming the file, within the bounds a file of its size sets.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access/JetFile.h"
#include "package/FileIo.h"

namespace {

using velmora::access::AccessError;
using velmora::access::ColumnKind;
using velmora::access::JetTable;

constexpr char kFile[] = "fuzzed.mdb";
constexpr std::uint64_t kFileSize = 1 << 20;

// Reads every value, stopping the run where one passes the bounds the stream holds it to.
void ReadWithinBounds(JetTable& table) {
  while (table.Next()) {
    for (int column = 0; column < static_cast<int>(table.Columns().size()); ++column) {
      switch (table.Columns()[column].kind) {
        case ColumnKind::Integer:
          if (!table.IsNull(column)) table.Integer(column);
          break;
        case ColumnKind::Boolean:
          table.Boolean(column);
          break;
        case ColumnKind::Text:
        case ColumnKind::Memo:
          if (table.Text(column).size() > 3 * kFileSize) std::abort();
          break;
        case ColumnKind::LongBinary: {
          std::uint64_t handed = 0;
          const std::uint64_t size = table.ReadLong(column, [&handed](std::string_view piece) {
            if (piece.size() > 4096) std::abort();
            handed += piece.size();
          });
          if (size != handed || size > kFileSize) std::abort();
          break;
        }
        case ColumnKind::Other:
          break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::package::UniqueFd stream(::memfd_create("stream", MFD_CLOEXEC));
  if (!velmora::package::WriteAll(stream.Get(),
                                  std::string_view(reinterpret_cast<const char*>(data), size)) ||
      ::lseek(stream.Get(), 0, SEEK_SET) != 0) {
    std::abort();
  }
  try {
    JetTable table(kFile, kFileSize, "t", std::move(stream));
    ReadWithinBounds(table);
  } catch (const AccessError&) {
    // A refusal is the answer to most streams; any other exception ends the fuzzing.
  }
  return 0;
}

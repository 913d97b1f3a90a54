// velmora-jet-reader FILE CODEPAGE [TABLE [COLUMN...]]: reads an Access (Jet) file with libmdb
// and writes what it holds to standard output as access/JetStream.h describes; libmdb's own
// messages go to standard error. Velmora starts it for every Access file it reads, so that a
// damaged file can take down, hold or swell only this process.
#include <glib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "access/JetStream.h"
#include "access/reader/MdbFile.h"
#include "access/reader/TextDecoder.h"
#include "access/reader/Unreadable.h"

namespace {

using velmora::access::Column;
using velmora::access::ColumnKind;
using velmora::access::reader::MdbFile;
using velmora::access::reader::MdbTable;
using velmora::access::reader::TextDecoder;
namespace stream = velmora::access::stream;

// Sanitizers reserve terabytes of address space up front.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif
#else
constexpr bool kLimitMemory = true;
#endif

void Limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  ::setrlimit(resource, &limit);
}

// Within the bounds the reading side holds the stream to; no core file, nothing written.
void LimitThisProcess(const char* file) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  struct stat status {};
  const stream::Limits limits = stream::LimitsFor(
      ::stat(file, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0);
  if (kLimitMemory) Limit(RLIMIT_AS, limits.memory, limits.memory);
  Limit(RLIMIT_CPU, static_cast<rlim_t>(limits.cpuSeconds),
        static_cast<rlim_t>(limits.cpuSeconds) + 1);
  Limit(RLIMIT_CORE, 0, 0);
  Limit(RLIMIT_FSIZE, 0, 0);
  // libmdb's debugging output, had it been asked for.
  ::unsetenv("MDBOPTS");
}

// Frames gathered and written whole, a row at a time, so that the reading side sees progress
// as it is made.
class Output {
 public:
  // libmdb prints some of its messages to standard output: they go with the others, and the
  // stream keeps the descriptor to itself.
  Output() : fd_(::dup(STDOUT_FILENO)) {
    if (fd_ < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) std::_Exit(1);
  }
  void Add(stream::Kind kind, std::string_view payload) {
    buffer_ += stream::Frame(kind, payload);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(fd_, rest.data(), rest.size());
      // The reading side has gone: nothing is left to do.
      if (wrote <= 0) std::_Exit(1);
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 64 * 1024;
  int fd_;
  std::string buffer_;
};

// The columns asked for by name (every one when none is named), as positions.
std::vector<int> Chosen(const MdbTable& table, const std::vector<std::string>& names) {
  std::vector<int> chosen;
  for (int i = 0; i < static_cast<int>(table.Columns().size()); ++i) {
    bool wanted = names.empty();
    for (const std::string& name : names) {
      wanted = wanted || g_ascii_strcasecmp(name.c_str(), table.Columns()[i].name.c_str()) == 0;
    }
    if (wanted) chosen.push_back(i);
  }
  return chosen;
}

class TableWriter {
 public:
  TableWriter(Output& out, MdbFile& file, const std::string& codePage, MdbTable& table,
              std::vector<int> chosen)
      : out_(out), table_(table), chosen_(std::move(chosen)), text_(file.Unicode(), codePage) {}

  void Header() {
    std::string payload;
    stream::AppendU64(payload, table_.RowCount());
    stream::AppendU16(payload, static_cast<std::uint16_t>(table_.Columns().size()));
    for (const Column& column : table_.Columns()) {
      payload += static_cast<char>(column.kind);
      stream::AppendU16(payload, static_cast<std::uint16_t>(column.name.size()));
      payload += column.name;
    }
    out_.Add(stream::Kind::Table, payload);
  }

  std::uint64_t Rows() {
    std::uint64_t rows = 0;
    while (table_.Next()) {
      Row();
      ++rows;
      out_.Flush();
    }
    return rows;
  }

 private:
  ColumnKind KindOf(int column) const { return table_.Columns()[column].kind; }

  void Row() {
    std::string payload;
    std::vector<int> memos;
    std::vector<int> longs;
    for (const int column : chosen_) {
      const ColumnKind kind = KindOf(column);
      if (kind == ColumnKind::Boolean) {
        payload += static_cast<char>(table_.Boolean(column) ? 1 : 0);
        continue;
      }
      const bool present = !table_.IsNull(column);
      payload += static_cast<char>(present ? 1 : 0);
      if (!present) continue;
      switch (kind) {
        case ColumnKind::Integer:
          stream::AppendU64(payload, static_cast<std::uint64_t>(table_.Integer(column)));
          break;
        case ColumnKind::Text: {
          std::string text;
          text_.Feed(table_.Bytes(column), text);
          text_.Finish(text);
          stream::AppendU32(payload, static_cast<std::uint32_t>(text.size()));
          payload += text;
          break;
        }
        case ColumnKind::Memo:
        case ColumnKind::LongBinary:
          stream::AppendU32(payload, table_.DeclaredLength(column));
          (kind == ColumnKind::Memo ? memos : longs).push_back(column);
          break;
        default:
          break;
      }
    }
    out_.Add(stream::Kind::Row, payload);
    for (const int column : memos) Memo(column);
    for (const int column : longs) Long(column);
  }

  void Memo(int column) {
    std::string text;
    const std::uint64_t size = table_.ReadLong(column, [&](std::string_view piece) {
      text_.Feed(piece, text);
      Pieces(text);
    });
    text_.Finish(text);
    Pieces(text);
    if (!text.empty()) out_.Add(stream::Kind::Piece, text);
    End(size);
  }

  // Whole pieces of at most a page; a shorter rest waits for more.
  void Pieces(std::string& text) {
    while (text.size() >= stream::kPieceBytes) {
      out_.Add(stream::Kind::Piece, std::string_view(text).substr(0, stream::kPieceBytes));
      text.erase(0, stream::kPieceBytes);
    }
  }

  void Long(int column) {
    End(table_.ReadLong(column,
                        [&](std::string_view piece) { out_.Add(stream::Kind::Piece, piece); }));
  }

  void End(std::uint64_t size) {
    std::string payload;
    stream::AppendU64(payload, size);
    out_.Add(stream::Kind::End, payload);
  }

  Output& out_;
  MdbTable& table_;
  std::vector<int> chosen_;
  TextDecoder text_;
};

void Read(Output& out, const std::vector<std::string>& args) {
  MdbFile file(args[0]);
  std::string version;
  stream::AppendU32(version, file.Version());
  out.Add(stream::Kind::File, version);
  std::uint64_t rows = 0;
  if (args.size() > 2) {
    MdbTable table(file, args[2]);
    TableWriter writer(out, file, args[1], table, Chosen(table, {args.begin() + 3, args.end()}));
    writer.Header();
    rows = writer.Rows();
  } else {
    // The code page is checked even when no text is read.
    const TextDecoder check(file.Unicode(), args[1]);
  }
  std::string done;
  stream::AppendU64(done, rows);
  out.Add(stream::Kind::Done, done);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    static constexpr std::string_view kUsage =
        "velmora-jet-reader: Velmora reads Access files through this program; it is not run by "
        "hand\n";
    (void)!::write(STDERR_FILENO, kUsage.data(), kUsage.size());
    return 2;
  }
  LimitThisProcess(argv[1]);
  Output out;
  try {
    Read(out, {argv + 1, argv + argc});
    out.Flush();
    return 0;
  } catch (const velmora::access::reader::Unreadable& error) {
    out.Add(stream::Kind::Failure, std::string_view(error.what()).substr(0, stream::kMaxMessage));
  } catch (const std::bad_alloc&) {
    return stream::kOutOfMemory;
  }
  out.Flush();
  return 1;
}

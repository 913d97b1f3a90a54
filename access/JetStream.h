#pragma once

// What the Access reader (the program velmora-jet-reader, which alone runs libmdb) writes to
// its standard output, and the bounds the reading side holds it to. A stream is a run of
// frames: a kind byte, a 32-bit little-endian length and that many bytes.
//
//   File     the file is open: its Jet version (u32)
//   Table    declared rows (u64), columns (u16), each its kind (u8) and name (u16 length, UTF-8)
//   Row      for each column asked for, in column order: a flag (0 null, 1 a value; a Yes/No
//            value's flag is the value), then an Integer's i64, a Text's u32 length and UTF-8,
//            a Memo's or long binary's declared length (u32)
//   Piece    part of a memo (UTF-8) or long binary value (as stored), after its row: first every
//            memo of the row, then every long binary value, each in column order and ended by
//   End      the bytes the value held in the file (u64)
//   Done     the rows written (u64)
//   Failure  why the file cannot be read, for the user (UTF-8), instead of anything further
//
// A file stream is File then Done; a table stream is File, Table, Rows and Done.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::access {

// The kinds of column the reader tells apart, numbered as the stream carries them.
enum class ColumnKind : std::uint8_t { Integer, Boolean, Text, Memo, LongBinary, Other };

// One column of a table as the file declares it.
struct Column {
  std::string name;
  ColumnKind kind = ColumnKind::Other;
};

}  // namespace velmora::access

namespace velmora::access::stream {

enum class Kind : char {
  File = 'F',
  Table = 'T',
  Row = 'R',
  Piece = 'P',
  End = 'E',
  Done = 'D',
  Failure = 'X',
};

inline constexpr std::size_t kHeaderSize = 5;
// A piece carries at most a page of a long value's bytes, or as many bytes of a memo's UTF-8.
inline constexpr std::size_t kPieceBytes = 4096;
// Jet has at most 255 columns a table, of at most 64 characters each.
inline constexpr std::size_t kMaxColumns = 255;
inline constexpr std::size_t kMaxName = 1024;
// A failure is a message of some lines.
inline constexpr std::size_t kMaxMessage = 4096;

// The reader's exit status when its memory ran out.
inline constexpr int kOutOfMemory = 3;

// The longest frame of a kind; nothing for a kind no stream has.
std::optional<std::size_t> MaxLength(char kind);

// What reading one file may take, from its size. The reader's process lives within the memory
// and processor time; the reading side ends it when it goes quiet for longer than `idleMs` or
// writes more than `output` bytes, or more than `diagnostics` bytes of libmdb's messages.
struct Limits {
  std::uint64_t memory;
  int cpuSeconds;
  int idleMs;
  std::uint64_t output;
  std::uint64_t diagnostics;
};
Limits LimitsFor(std::uint64_t fileSize);

// Little-endian numbers, appended and read.
void AppendU16(std::string& out, std::uint16_t value);
void AppendU32(std::string& out, std::uint32_t value);
void AppendU64(std::string& out, std::uint64_t value);
std::uint64_t ReadLe(std::string_view bytes);

// The bytes of one frame.
std::string Frame(Kind kind, std::string_view payload);

// A frame's payload taken apart; throws Malformed when it ends early.
class Fields {
 public:
  struct Malformed {};
  explicit Fields(std::string_view payload) : rest_(payload) {}

  std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)[0]); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(ReadLe(Take(2))); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(ReadLe(Take(4))); }
  std::uint64_t U64() { return ReadLe(Take(8)); }
  std::string_view Take(std::size_t size);
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace velmora::access::stream

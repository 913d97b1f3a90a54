#include "access/JetStream.h"

#include <algorithm>

namespace velmora::access::stream {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// A text column holds at most a page, which as UTF-8 takes at most three bytes a byte.
constexpr std::size_t kMaxText = 3 * kPieceBytes + 4;

}  // namespace

std::optional<std::size_t> MaxLength(char kind) {
  switch (static_cast<Kind>(kind)) {
    case Kind::File:
      return 4;
    case Kind::Table:
      return 8 + 2 + kMaxColumns * (1 + 2 + kMaxName);
    case Kind::Row:
      return kMaxColumns * (1 + 4 + kMaxText);
    case Kind::Piece:
      return kPieceBytes;
    case Kind::End:
    case Kind::Done:
      return 8;
    case Kind::Failure:
      return kMaxMessage;
  }
  return std::nullopt;
}

Limits LimitsFor(std::uint64_t fileSize) {
  // A sound file is read at many megabytes a second. Its stream is at most a few times its size:
  // a Yes/No value takes a bit of the file and a byte of the stream, a text byte up to three.
  return {
      .memory = 512 * kMiB,
      .cpuSeconds = static_cast<int>(std::min<std::uint64_t>(10 + fileSize / (4 * kMiB), 86400)),
      .idleMs = static_cast<int>(
          std::min<std::uint64_t>(5000 + fileSize / (16 * kMiB) * 1000, 3600 * 1000)),
      .output = 16 * fileSize + kMiB,
      .diagnostics = kMiB,
  };
}

void AppendU16(std::string& out, std::uint16_t value) {
  for (int i = 0; i < 2; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AppendU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AppendU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t ReadLe(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

std::string Frame(Kind kind, std::string_view payload) {
  std::string frame(1, static_cast<char>(kind));
  AppendU32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return frame;
}

std::string_view Fields::Take(std::size_t size) {
  if (rest_.size() < size) throw Malformed{};
  const std::string_view taken = rest_.substr(0, size);
  rest_.remove_prefix(size);
  return taken;
}

}  // namespace velmora::access::stream

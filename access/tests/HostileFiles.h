#pragma once

// Access files damaged as an attacker would damage them, built from the public Jet files in
// VELMORA_JET_FIXTURES: each makes mdbtools' library loop, swell, flood its messages or crash.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmora::testing {

inline std::string JetFixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(VELMORA_JET_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t Le(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Every page of a long value that goes on over further pages points back at itself: the reader
// of the Jet 3 file `bytes` (2 KiB pages, rows listed from byte 10) reads it for ever.
inline std::string LoopedLongValues(std::string bytes) {
  constexpr std::size_t kPage = 2048;
  const auto isLongValuePage = [&bytes](std::uint32_t page) {
    return page < bytes.size() / kPage && bytes[page * kPage] == 1 &&
           bytes.compare(page * kPage + 4, 4, "LVAL") == 0;
  };
  const auto rows = [&bytes](std::uint32_t page) { return Le(bytes, page * kPage + 8, 2); };
  for (std::uint32_t page = 0; page < bytes.size() / kPage; ++page) {
    if (!isLongValuePage(page)) continue;
    for (std::uint32_t row = 0; row < rows(page); ++row) {
      const std::size_t start = page * kPage + (Le(bytes, page * kPage + 10 + 2 * row, 2) & 0x1FFF);
      const std::uint32_t next = Le(bytes, start, 4);
      if (next == 0 || !isLongValuePage(next >> 8) || (next & 0xFF) >= rows(next >> 8)) continue;
      const std::uint32_t self = page << 8 | row;
      for (int i = 0; i < 4; ++i) bytes[start + i] = static_cast<char>(self >> (8 * i));
    }
  }
  return bytes;
}

inline std::string WithByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

struct HostileFile {
  const char* what;
  std::string bytes;
  // A table the file holds.
  std::string table;
  // Part of the cause the message gives; empty where it depends on how the reader died.
  std::string cause;
};

// The files the reading of an Access file must survive, each ending with the message within
// seconds.
inline std::vector<HostileFile> HostileFiles() {
  const std::string nwind = JetFixture("nwind.mdb");
  const std::string dates = JetFixture("DateTestDatabase.mdb");
  return {
      {"cut after 368 blocks of 4 KiB: libmdb floods its messages", nwind.substr(0, 368 * 4096),
       "Employees", "сообщений об ошибках"},
      {"cut after 372 blocks of 4 KiB: libmdb's list of tables swells", nwind.substr(0, 372 * 4096),
       "Employees", "памяти"},
      {"a byte changed in the catalogue's table definition",
       WithByte(dates, 2 * 4096 + 55, static_cast<char>(250)), "DateTest", ""},
      {"a byte changed in a row of the catalogue", WithByte(dates, 17 * 4096 + 2361, '\x7f'),
       "DateTest", ""},
      {"a byte changed in the text of the catalogue's properties",
       WithByte(dates, 36 * 4096 + 3535, '\0'), "DateTest", ""},
      {"long values whose pages loop", LoopedLongValues(nwind), "Employees", "не продвигается"},
  };
}

}  // namespace velmora::testing

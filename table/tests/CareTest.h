#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/tests/CatalogueFile.h"

namespace velmora::testing {

// The page size of the catalogues made for the care's tests, those of older files: a few hundred
// articles fill many pages of it.
inline constexpr std::uint64_t kPageSize = 4096;

// The page size a database file's header gives (1 stands for 65536).
inline std::uint64_t PageSizeOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[18] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const std::uint64_t size = std::uint64_t{header[16]} << 8 | header[17];
  return size == 1 ? 65536 : size;
}

inline std::uint64_t Pages(const std::filesystem::path& file) {
  return std::filesystem::file_size(file) / PageSizeOf(file);
}

// Fills `count` pages from page `first` (1-based) with a pattern no page holds.
inline void OverwritePages(const std::filesystem::path& file, std::uint64_t first,
                           std::uint64_t count) {
  const std::uint64_t pageSize = PageSizeOf(file);
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>((first - 1) * pageSize));
  const std::string pattern(count * pageSize, '\xA5');
  out.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
  ASSERT_TRUE(out.good()) << file;
}

// Articles titled 1…count with bodies of 1000 characters: some seventy pages.
inline void AddArticles(const CatalogueFile& catalogue, int count) {
  catalogue.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(count) +
                 ") INSERT INTO [table](nameitem, item) SELECT i, printf('%.1000c', 'x') FROM n");
}

// Adds an article holding exactly these bytes, invalid UTF-8 and NULs too (std::nullopt is NULL);
// returns its id.
inline std::int64_t AddExactArticle(db::Connection& connection,
                                    const std::optional<std::string>& title,
                                    const std::optional<std::string>& text, bool live = true,
                                    const std::optional<std::string>& package = std::nullopt) {
  // Text bound as a QString would lose bytes that are not UTF-8; a blob cast to text keeps them.
  const db::CursorPtr insert = connection.Prepare(
      "INSERT INTO [table](nameitem, item, file, dele) "
      "VALUES(CAST(? AS TEXT), CAST(? AS TEXT), ?, ?)");
  if (title) insert->BindBytes(1, *title);
  if (text) insert->BindBytes(2, *text);
  if (package) insert->BindBytes(3, *package);
  insert->BindInt(4, live ? 1 : 0);
  insert->Run();
  return connection.LastInsertRowid();
}

// The first column of the first row of a statement that only reads, on any SQLite file; -1 when
// the file cannot be read.
inline std::int64_t ScalarOf(const std::filesystem::path& file, const std::string& sql) {
  try {
    db::Connection connection(file);
    const db::CursorPtr statement = connection.Prepare(sql);
    return statement->Step() ? statement->Int(0) : -1;
  } catch (const db::EngineError&) {
    return -1;
  }
}

// Every byte of a file.
inline std::string BytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pages (1-based) in which two copies of a database differ, beyond the counters in the header
// that writes move (the change counter, the schema cookie every copy moves, the version that last
// wrote); a page one file lacks differs.
inline std::vector<std::uint64_t> DifferingPages(const std::filesystem::path& a,
                                                 const std::filesystem::path& b) {
  const std::uint64_t pageSize = PageSizeOf(a);
  std::string left = BytesOf(a);
  std::string right = BytesOf(b);
  for (std::string* bytes : {&left, &right}) {
    if (bytes->size() < 100) continue;
    for (const std::size_t at : {24, 40, 92, 96}) bytes->replace(at, 4, 4, '\0');
  }
  std::vector<std::uint64_t> differing;
  const std::size_t pages = (std::max(left.size(), right.size()) + pageSize - 1) / pageSize;
  for (std::size_t page = 0; page < pages; ++page) {
    const std::size_t at = page * pageSize;
    const auto part = [at, pageSize](const std::string& bytes) {
      return at < bytes.size() ? bytes.substr(at, pageSize) : std::string();
    };
    if (part(left) != part(right)) differing.push_back(page + 1);
  }
  return differing;
}

}  // namespace velmora::testing

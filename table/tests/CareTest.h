#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/engine/tests/CatalogueFile.h"

namespace velmora::testing {

inline constexpr std::uint64_t kPageSize = 4096;

inline std::uint64_t Pages(const std::filesystem::path& file) {
  return std::filesystem::file_size(file) / kPageSize;
}

// Fills `count` pages from page `first` (1-based) with a pattern no page holds.
inline void OverwritePages(const std::filesystem::path& file, std::uint64_t first,
                           std::uint64_t count) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>((first - 1) * kPageSize));
  const std::string pattern(count * kPageSize, '\xA5');
  out.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
  ASSERT_TRUE(out.good()) << file;
}

// Articles titled 1…count with bodies of 1000 characters: some seventy pages.
inline void AddArticles(const CatalogueFile& catalogue, int count) {
  catalogue.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(count) +
                 ") INSERT INTO [table](nameitem, item) SELECT i, printf('%.1000c', 'x') FROM n");
}

// The first column of the first row of a statement on any SQLite file, read-only; -1 when the
// file cannot be read.
inline std::int64_t ScalarOf(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close_v2);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return -1;
  const std::int64_t value =
      sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  return value;
}

// Every byte of a file.
inline std::string BytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velmora::testing

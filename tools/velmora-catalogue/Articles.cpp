#include "tools/velmora-catalogue/Articles.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "package/FileIo.h"

namespace velmora::tool {
namespace fs = std::filesystem;
using catalogue::Database;

namespace {

constexpr int kPiece = 1 << 20;

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement Prepare(const Database& db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.Handle(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    db.Fail("прочитать");
  }
  return Statement(raw, &sqlite3_finalize);
}

// Steps one row; false at the end, throwing on failure.
bool Step(const Database& db, sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) db.Fail("прочитать");
  return rc == SQLITE_ROW;
}

std::string_view Text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return {text != nullptr ? text : "",
          static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

[[noreturn]] void NoSuchArticle(std::int64_t id) {
  throw ToolError("статьи с номером " + std::to_string(id) + " в каталоге нет");
}

// Copies one value to fd through a blob handle; returns the bytes copied. The names are this
// file's own, never the user's.
std::uint64_t CopyBlob(const Database& db, const char* table, const char* column,
                       std::int64_t rowid, int fd) {
  sqlite3_blob* raw = nullptr;
  const int rc = sqlite3_blob_open(db.Handle(), "main", table, column, rowid, 0, &raw);
  const std::unique_ptr<sqlite3_blob, decltype(&sqlite3_blob_close)> blob(raw, &sqlite3_blob_close);
  if (rc != SQLITE_OK) db.Fail("прочитать");
  const int size = sqlite3_blob_bytes(raw);
  std::string piece;
  for (int offset = 0; offset < size; offset += kPiece) {
    piece.resize(static_cast<std::size_t>(std::min(kPiece, size - offset)));
    if (sqlite3_blob_read(raw, piece.data(), static_cast<int>(piece.size()), offset) != SQLITE_OK) {
      db.Fail("прочитать");
    }
    if (!package::WriteAll(fd, piece)) {
      throw ToolError("не удалось записать данные статьи: " +
                      std::generic_category().message(errno));
    }
  }
  return static_cast<std::uint64_t>(size);
}

// Copies a long column of the article to fd; returns the bytes copied.
std::uint64_t CopyValue(const Database& db, std::int64_t id, const char* column, int fd) {
  const std::string typeQuery =
      std::string("SELECT typeof(") + column + ") FROM [table] WHERE id=?";
  const Statement type = Prepare(db, typeQuery.c_str());
  sqlite3_bind_int64(type.get(), 1, id);
  if (!Step(db, type.get())) NoSuchArticle(id);
  if (Text(type.get(), 0) == "null") return 0;
  return CopyBlob(db, "table", column, id, fd);
}

// Copies a package kept in parts to fd; returns the bytes copied, 0 when it has none.
std::uint64_t CopyParts(const Database& db, std::int64_t id, int fd) {
  const Statement table =
      Prepare(db, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='package_parts'");
  if (!Step(db, table.get())) return 0;
  // A package written before its post lies under the mark that package_marks gives.
  const Statement marks =
      Prepare(db, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='package_marks'");
  const std::string key = Step(db, marks.get())
                              ? "coalesce((SELECT mark FROM package_marks WHERE article=?1), ?1)"
                              : "?1";
  const Statement parts = Prepare(
      db, ("SELECT rowid FROM package_parts WHERE article=" + key + " ORDER BY part").c_str());
  sqlite3_bind_int64(parts.get(), 1, id);
  std::uint64_t copied = 0;
  while (Step(db, parts.get())) {
    copied += CopyBlob(db, "package_parts", "bytes", sqlite3_column_int64(parts.get(), 0), fd);
  }
  return copied;
}

}  // namespace

ReadTransaction::ReadTransaction(const Database& db) : db_(db) {
  db_.Exec("BEGIN", "прочитать");
}

ReadTransaction::~ReadTransaction() {
  sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void ForEachArticle(const Database& db, bool live,
                    const std::function<void(std::int64_t, std::string_view)>& each) {
  const Statement statement =
      Prepare(db, live ? "SELECT id, nameitem FROM [table] WHERE dele=true ORDER BY id"
                       : "SELECT id, nameitem FROM [table] WHERE dele=false ORDER BY id");
  while (Step(db, statement.get())) {
    each(sqlite3_column_int64(statement.get(), 0), Text(statement.get(), 1));
  }
}

std::vector<std::int64_t> LiveArticleIds(const Database& db) {
  std::vector<std::int64_t> ids;
  ForEachArticle(db, true, [&ids](std::int64_t id, std::string_view) { ids.push_back(id); });
  return ids;
}

ArticleText ReadArticle(const Database& db, std::int64_t id) {
  const Statement statement = Prepare(db, "SELECT nameitem, item FROM [table] WHERE id=?");
  sqlite3_bind_int64(statement.get(), 1, id);
  if (!Step(db, statement.get())) NoSuchArticle(id);
  const std::string_view title = Text(statement.get(), 0);
  const std::string_view text = Text(statement.get(), 1);
  return {QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
          QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))};
}

void WriteText(const Database& db, std::int64_t id, int fd) {
  CopyValue(db, id, "item", fd);
}

PackageCopy CopyPackage(const Database& db, std::int64_t id, const fs::path& folder) {
  std::string name = (folder / ".velmora-package-XXXXXX").string();
  PackageCopy copy{package::UniqueFd(::mkstemp(name.data())), 0};
  if (!copy.fd.Valid()) {
    throw ToolError("не удалось создать временный файл в папке «" + folder.string() +
                    "»: " + std::generic_category().message(errno));
  }
  // Nameless from the start, so that nothing is left behind whichever way the save ends.
  ::unlink(name.c_str());
  copy.size = CopyParts(db, id, copy.fd.Get());
  if (copy.size == 0) copy.size = CopyValue(db, id, "file", copy.fd.Get());
  return copy;
}

}  // namespace velmora::tool

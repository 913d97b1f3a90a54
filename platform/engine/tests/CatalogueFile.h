#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <QVariant>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "table/ArticleTable.h"

namespace velmora::testing {

// An empty catalogue in a fresh temporary directory, with a second, plain SQLite handle for
// looking at (or changing) what is stored behind the engine's back.
class CatalogueFile {
 public:
  CatalogueFile() {
    EXPECT_TRUE(dir_.isValid());
    table::CreateEmptyCatalogue(Path());
  }

  std::filesystem::path Dir() const { return dir_.path().toStdString(); }
  std::filesystem::path Path() const { return Dir() / table::kDatabaseFile; }

  // Runs statements on a separate connection.
  void Exec(const std::string& sql) const {
    const auto db = Open();
    char* message = nullptr;
    const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }

  // The first column of the first row on a separate connection: NULL is an invalid QVariant.
  QVariant Scalar(const std::string& sql) const {
    const auto db = Open();
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db.get());
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);
    if (sqlite3_step(raw) != SQLITE_ROW) return {};
    switch (sqlite3_column_type(raw, 0)) {
      case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(raw, 0));
      case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
      case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(raw, 0)),
                          sqlite3_column_bytes(raw, 0));
      default:
        return {};
    }
  }

  qint64 Count(const std::string& where = "1") const {
    return Scalar("SELECT count(*) FROM [table] WHERE " + where).toLongLong();
  }

  // Every byte of the catalogue and its journal files.
  std::string Bytes() const {
    std::string all;
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(Path().string() + suffix, std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      all += '|';
    }
    return all;
  }

 private:
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> Open() const {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(Path().string().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(raw, 5000);
    return {raw, &sqlite3_close_v2};
  }

  QTemporaryDir dir_;
};

}  // namespace velmora::testing

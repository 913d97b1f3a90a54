#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "table/ArticleTable.h"

namespace velmora::bench {

// Fills catalogues quickly: no syncing, one transaction (the file is thrown away afterwards).
class Filler {
 public:
  explicit Filler(const std::filesystem::path& file) {
    table::CreateEmptyCatalogue(file);
    sqlite3* raw = nullptr;
    sqlite3_open(file.string().c_str(), &raw);
    db_.reset(raw);
    Exec("PRAGMA synchronous=OFF");
    Exec("BEGIN");
  }
  ~Filler() { Exec("COMMIT"); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

  void Exec(const char* sql) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_.get()));
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_.get()));
    }
    statement_.reset(raw);
    return raw;
  }
  void Step() {
    if (sqlite3_step(statement_.get()) != SQLITE_DONE) {
      throw std::runtime_error(sqlite3_errmsg(db_.get()));
    }
    sqlite3_reset(statement_.get());
  }

 private:
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, &sqlite3_close_v2};
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement_{nullptr, &sqlite3_finalize};
};

}  // namespace velmora::bench

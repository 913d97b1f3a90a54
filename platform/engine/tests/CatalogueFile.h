#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QVariant>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "table/ArticleTable.h"
#include "table/CatalogueDialect.h"

namespace velmora::testing {

// An empty catalogue in a fresh temporary directory, with a second connection for looking at
// (or changing) what is stored behind the first one's back.
class CatalogueFile {
 public:
  CatalogueFile() {
    EXPECT_TRUE(dir_.isValid());
    table::CreateEmptyCatalogue(Path());
  }
  // The same catalogue in pages of `pageSize` bytes, as an older Velmora made them.
  explicit CatalogueFile(int pageSize) {
    EXPECT_TRUE(dir_.isValid());
    db::CreateDatabase(Path(), ("PRAGMA page_size=" + std::to_string(pageSize) + ";BEGIN;" +
                                table::FileCatalogueSchema() + "COMMIT;")
                                   .c_str());
  }

  std::filesystem::path Dir() const { return dir_.path().toStdString(); }
  std::filesystem::path Path() const { return Dir() / table::kDatabaseFile; }

  // Runs statements on a separate connection.
  void Exec(const std::string& sql) const {
    try {
      db::Connection(Path()).Execute(sql);
    } catch (const db::EngineError& error) {
      ADD_FAILURE() << error.what();
    }
  }

  // The first column of the first row on a separate connection: NULL is an invalid QVariant.
  QVariant Scalar(const std::string& sql) const {
    try {
      db::Connection connection(Path());
      const db::CursorPtr statement = connection.Prepare(sql);
      return statement->Step() ? statement->Value(0) : QVariant();
    } catch (const db::EngineError& error) {
      ADD_FAILURE() << error.what();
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
  QTemporaryDir dir_;
};

}  // namespace velmora::testing

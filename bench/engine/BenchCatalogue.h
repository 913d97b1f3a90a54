#pragma once

#include <filesystem>

#include "platform/engine/Connection.h"
#include "table/ArticleTable.h"

namespace velmora::bench {

// Fills catalogues quickly: no syncing, one transaction (the file is thrown away afterwards).
class Filler {
 public:
  explicit Filler(const std::filesystem::path& file) : connection_(Created(file)) {
    Exec("PRAGMA synchronous=OFF");
    // A statement rather than Connection::Begin, which would add the program's own checkpoints.
    Exec("BEGIN");
  }
  ~Filler() { Exec("COMMIT"); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

  // One statement.
  void Exec(const char* sql) { connection_.Prepare(sql)->Run(); }
  // The statement that Step runs and resets, with the values bound since.
  db::Cursor& Prepare(const char* sql) {
    statement_ = connection_.Prepare(sql);
    return *statement_;
  }
  void Step() {
    statement_->Run();
    statement_->Reset();
  }

 private:
  static const std::filesystem::path& Created(const std::filesystem::path& file) {
    table::CreateEmptyCatalogue(file);
    return file;
  }

  db::Connection connection_;
  db::CursorPtr statement_;
};

}  // namespace velmora::bench

#include <unistd.h>

#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "package/FileIo.h"
#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/FileCare.h"
#include "platform/engine/Transaction.h"
#include "platform/text/Sizes.h"
#include "platform/work/Progress.h"
#include "table/ArticleTable.h"
#include "table/PackageStore.h"
#include "table/SearchIndex.h"
#include "tools/velmora-catalogue/Articles.h"
#include "tools/velmora-catalogue/Commands.h"
#include "tools/velmora-catalogue/Signals.h"

namespace velmora::tool {
namespace fs = std::filesystem;
using db::Quoted;

namespace {

// Few enough rows that their texts stay small in memory: a server hands a result over whole.
constexpr int kBatch = 100;
// The least time between two progress lines. The clock starts when CopyProgress is made, so a copy
// shorter than this prints none.
constexpr auto kProgressEvery = std::chrono::seconds(2);

// Set by Ctrl+C, a closed terminal or SIGTERM: the copy stops at its next piece, keeping nothing.
std::atomic<bool> interrupted{false};

extern "C" void Interrupt(int) {
  interrupted.store(true);
}

std::string Size(std::uint64_t bytes) {
  return text::HumanSize(bytes).toStdString();
}

// Articles and bytes copied, said on standard error now and then while the copy lasts.
class CopyProgress final : public work::Progress {
 public:
  explicit CopyProgress(std::int64_t total) : total_(total) {}

  void SetMaximum(int) override {}
  void SetPosition(int) override {}
  void AddBytes(std::uint64_t bytes) override {
    bytes_ += bytes;
    MaybeShow();
  }
  bool Cancelled() override { return interrupted.load(); }

  void ArticleDone() {
    ++articles_;
    MaybeShow();
  }
  std::int64_t Articles() const { return articles_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  void MaybeShow() {
    const auto now = std::chrono::steady_clock::now();
    if (now - shown_ < kProgressEvery) return;
    shown_ = now;
    std::fprintf(stderr, "velmora-catalogue: скопировано статей: %lld из %lld, пакетов: %s\n",
                 static_cast<long long>(articles_), static_cast<long long>(total_),
                 Size(bytes_).c_str());
  }

  std::int64_t total_;
  std::int64_t articles_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point shown_ = std::chrono::steady_clock::now();
};

std::int64_t Scalar(db::Connection& connection, const std::string& sql) {
  const db::CursorPtr read = connection.Prepare(sql);
  return read->Step() ? read->Int(0) : 0;
}

// A catalogue made for the copy, all or nothing whenever the copy or the server dies: a file is
// built beside the target and takes its name once the copy is committed; on a server the table is
// made inside the copy's transaction, which the server undoes when the session ends without it.
class NewCatalogue {
 public:
  explicit NewCatalogue(const std::string& name) {
    if (!db::Connection::FeaturesOf(name).localFile) {
      connection_ = std::make_unique<db::Connection>(name);
      name_ = connection_->File();
      if (table::HoldsCatalogue(*connection_)) {
        throw ToolError("в базе данных " + Quoted(name_) +
                        " уже есть каталог; копировать можно только в базу данных без каталога");
      }
      connection_->Begin();
      table::CreateCatalogueInTransaction(*connection_);
      return;
    }
    name_ = name;
    std::error_code error;
    if (fs::exists(fs::symlink_status(name_, error))) {
      throw ToolError("файл " + Quoted(name_) +
                      " уже существует; копировать можно только в новый файл");
    }
    const fs::path folder = fs::absolute(name_, error).parent_path();
    if (!fs::is_directory(folder, error)) {
      throw ToolError("папки " + Quoted(folder) + " нет; файл " + Quoted(name_) + " не создан");
    }
    building_ = db::FreeNameBeside(name_, "copy");
    try {
      table::CreateEmptyCatalogue(building_);
      connection_ = std::make_unique<db::Connection>(building_);
      connection_->Begin();
    } catch (...) {
      Discard();
      throw;
    }
  }

  ~NewCatalogue() {
    if (!kept_) Discard();
  }
  NewCatalogue(const NewCatalogue&) = delete;
  NewCatalogue& operator=(const NewCatalogue&) = delete;

  db::Connection& Connection() { return *connection_; }
  // The target as the user named it (a server's address without its password).
  const fs::path& Name() const { return name_; }

  // Commits the copy; a file then takes the target's name, unless one was made there meanwhile
  // (which then stays as it is, and the copy goes).
  void Keep() {
    connection_->Commit();
    if (!building_.empty()) {
      connection_.reset();
      db::RenameIntoPlace(building_, name_);
    }
    kept_ = true;
  }

 private:
  void Discard() noexcept {
    if (connection_) connection_->Rollback();
    connection_.reset();
    if (!building_.empty()) db::RemoveDatabaseFile(building_);
  }

  std::unique_ptr<db::Connection> connection_;
  fs::path name_;
  fs::path building_;
  bool kept_ = false;
};

// One row held between the read and the insert. packageNull tells a NULL `file` from an empty one,
// which the size alone cannot.
struct Article {
  std::int64_t id = 0;
  QVariant title;
  QVariant text;
  QVariant names;
  QVariant live;
  bool packageNull = true;
};

// A file may hold text that is not UTF-8, which the copy would change; it is refused instead.
void RequireUtf8(const db::Cursor& read, int column, int raw, std::int64_t id) {
  static constexpr const char* kNames[] = {"название", "текст", "список файлов"};
  // Invalid bytes do not survive decoding into a QString, so encoding it again gives other bytes
  // than the raw column. Values that are not strings are not compared.
  const QVariant value = read.Value(column);
  if (value.typeId() == QMetaType::QString &&
      value.toString().toUtf8() != read.Value(raw).toByteArray()) {
    throw ToolError(std::string(kNames[column - 1]) + " статьи " + std::to_string(id) +
                    " не в кодировке UTF-8, и копия изменила бы его; исправьте статью в "
                    "программе и повторите копирование");
  }
}

std::vector<Article> ReadBatch(db::Connection& source, std::int64_t after) {
  // SQLite keeps text as it was given, UTF-8 or not; a server has checked it.
  const bool unchecked = source.Can().sql == db::SqlDialect::Sqlite;
  const db::CursorPtr read = source.Prepare(
      std::string("SELECT id, nameitem, item, spisfiles, dele, file IS NULL") +
      (unchecked ? ", CAST(nameitem AS BLOB), CAST(item AS BLOB), CAST(spisfiles AS BLOB)" : "") +
      " FROM [table] WHERE id>? ORDER BY id LIMIT " + std::to_string(kBatch));
  read->BindInt(1, after);
  std::vector<Article> batch;
  while (read->Step()) {
    const std::int64_t id = read->Int(0);
    if (unchecked) {
      for (int column = 1; column <= 3; ++column) RequireUtf8(*read, column, column + 5, id);
    }
    batch.push_back(
        {id, read->Value(1), read->Value(2), read->Value(3), read->Value(4), read->Int(5) != 0});
  }
  return batch;
}

struct Copied {
  std::int64_t articles = 0;
  std::int64_t inBin = 0;
  std::uint64_t bytes = 0;
};

// Every article with its id and package, inside the target's transaction.
Copied CopyArticles(db::Connection& source, db::Connection& target) {
  CopyProgress progress(Scalar(source, "SELECT count(*) FROM [table]"));
  const db::CursorPtr insert = target.Prepare(
      "INSERT INTO [table](id, nameitem, item, spisfiles, dele) VALUES(?, ?, ?, ?, ?)");
  Copied copied;
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (std::vector<Article> batch = ReadBatch(source, last); !batch.empty();
       batch = ReadBatch(source, last)) {
    for (const Article& article : batch) {
      work::ThrowIfCancelled(&progress);
      table::RequireWholeTexts(target, article.id, article.title, article.text, article.names);
      insert->Reset();
      insert->BindInt(1, article.id);
      insert->Bind(2, article.title);
      insert->Bind(3, article.text);
      insert->Bind(4, article.names);
      insert->Bind(5, article.live);
      insert->Run();
      const auto package = table::OpenStoredPackage(source, article.id);
      // An empty package stays apart from none.
      if (package->Size() > 0 || !article.packageNull) {
        table::StorePackage(target, article.id, *package, &progress);
      }
      if (article.live.toLongLong() == 0) ++copied.inBin;
      progress.ArticleDone();
      last = article.id;
    }
  }
  table::KeepIdsAbove(target, std::max(table::LargestIdEverGiven(source), last));
  // Also a catalogue without articles is not kept once the copy was interrupted.
  work::ThrowIfCancelled(&progress);
  copied.articles = progress.Articles();
  copied.bytes = progress.Bytes();
  return copied;
}

}  // namespace

int Copy(const std::string& sourceName, const std::string& targetName) {
  const std::unique_ptr<db::Connection> source = OpenSource(sourceName);
  const db::ReadTransaction snapshot(*source);
  const StopOnSignals interrupt(Interrupt);
  NewCatalogue target(targetName);
  Copied copied;
  try {
    table::BulkInsertScope bulk(target.Connection());
    copied = CopyArticles(*source, target.Connection());
    bulk.Finish();
  } catch (const work::WorkCancelled&) {
    throw ToolError("копирование прервано; каталог " + Quoted(target.Name()) + " не создан");
  }
  target.Keep();
  std::string text = "Каталог " + Quoted(source->File()) + " скопирован в " +
                     Quoted(target.Name()) + ": статей " + std::to_string(copied.articles);
  if (copied.inBin > 0) text += " (в корзине " + std::to_string(copied.inBin) + ")";
  text += ", пакетов " + Size(copied.bytes) + ".\n";
  if (!package::WriteAll(STDOUT_FILENO, text)) {
    throw ToolError("не удалось вывести результат: " + std::generic_category().message(errno));
  }
  return 0;
}

}  // namespace velmora::tool

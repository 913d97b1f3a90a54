#include "platform/testing/CatalogueTest.h"

#include <sqlite3.h>

#include <QDir>
#include <memory>
#include <stdexcept>

#include "table/ArticleTable.h"

namespace velmora::testing {

namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

Database OpenCatalogue(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Database db(raw);
  if (result != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

Statement Prepare(sqlite3* db, const QString& text) {
  sqlite3_stmt* raw = nullptr;
  const QByteArray utf8 = text.toUtf8();
  if (sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &raw, nullptr) !=
      SQLITE_OK) {
    throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in " + utf8.toStdString());
  }
  return Statement(raw);
}

void BindText(sqlite3_stmt* statement, int index, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()),
                    SQLITE_TRANSIENT);
}

void StepToEnd(sqlite3* db, sqlite3_stmt* statement) {
  int result = SQLITE_ROW;
  while (result == SQLITE_ROW) result = sqlite3_step(statement);
  if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace

void CatalogueTest::SetUp() {
  ASSERT_TRUE(directory_.isValid());
  previous_ = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(directory_.path()));
  scope_.emplace(prompts);
  if (StartsWithCatalogue()) velmora::catalogue::CreateEmptyCatalogue(CataloguePath());
}

void CatalogueTest::TearDown() {
  scope_.reset();
  QDir::setCurrent(previous_);
}

std::filesystem::path CatalogueTest::Directory() const {
  return std::filesystem::path(directory_.path().toStdString());
}

std::filesystem::path CatalogueTest::CataloguePath() const {
  return Directory() / velmora::catalogue::kDatabaseFile;
}

qint64 CatalogueTest::AddArticle(const QString& title, const std::optional<QString>& body,
                                 bool live) {
  const Database db = OpenCatalogue(CataloguePath());
  const Statement insert = Prepare(
      db.get(), QStringLiteral("insert into [table](nameitem, item, dele) values(?, ?, ?)"));
  BindText(insert.get(), 1, title);
  if (body) BindText(insert.get(), 2, *body);
  sqlite3_bind_int(insert.get(), 3, live ? 1 : 0);
  StepToEnd(db.get(), insert.get());
  return sqlite3_last_insert_rowid(db.get());
}

void CatalogueTest::Exec(const QString& statement) {
  const Database db = OpenCatalogue(CataloguePath());
  StepToEnd(db.get(), Prepare(db.get(), statement).get());
}

QVariant CatalogueTest::Scalar(const QString& statement) {
  const Database db = OpenCatalogue(CataloguePath());
  const Statement query = Prepare(db.get(), statement);
  const int result = sqlite3_step(query.get());
  if (result == SQLITE_DONE) return {};
  if (result != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db.get()));
  switch (sqlite3_column_type(query.get(), 0)) {
    case SQLITE_INTEGER:
      return QVariant::fromValue<qint64>(sqlite3_column_int64(query.get(), 0));
    case SQLITE_NULL:
      return {};
    default:
      return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)),
                               sqlite3_column_bytes(query.get(), 0));
  }
}

}  // namespace velmora::testing

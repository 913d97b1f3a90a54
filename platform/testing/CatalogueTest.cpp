/*
 * Gives each test a temporary directory as its working directory and, if the test wants one, an
 * empty catalogue there or on a server. The helpers all reach the catalogue through
 * CataloguePath(), and each opens a connection for that one call, so they see only what the code
 * under test has committed.
 */
#include "platform/testing/CatalogueTest.h"

#include <QDir>
#include <memory>
#include <stdexcept>

#include "platform/engine/Connection.h"
#include "table/ArticleTable.h"

namespace velmora::testing {

namespace {

// A connection of its own, as another program would have, to change the catalogue behind the
// engine's back.
std::unique_ptr<db::Connection> Open(const std::filesystem::path& catalogue) {
  return std::make_unique<db::Connection>(catalogue);
}

}  // namespace

void CatalogueTest::SetUp() {
  ASSERT_TRUE(directory_.isValid());
  previous_ = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(directory_.path()));
  scope_.emplace(prompts);
  if (UsesServer()) {
    VELMORA_SKIP_WITHOUT_SERVER();
    // CataloguePath() gives the server's URI only once server_ is set, so this has to come before
    // the connection below.
    server_.emplace();
    if (StartsWithCatalogue()) {
      db::Connection connection(CataloguePath());
      velmora::table::CreateEmptyCatalogue(connection);
    }
    return;
  }
  if (StartsWithCatalogue()) velmora::table::CreateEmptyCatalogue(CataloguePath());
}

// GoogleTest also runs this after a skipped or failed SetUp. The working directory moves back
// before directory_ is destroyed with the fixture.
void CatalogueTest::TearDown() {
  scope_.reset();
  QDir::setCurrent(previous_);
}

std::filesystem::path CatalogueTest::Directory() const {
  return std::filesystem::path(directory_.path().toStdString());
}

std::filesystem::path CatalogueTest::CataloguePath() const {
  if (server_) return server_->Uri();
  return Directory() / velmora::table::kDatabaseFile;
}

qint64 CatalogueTest::AddArticle(const QString& title, const std::optional<QString>& body,
                                 bool live) {
  const auto connection = Open(CataloguePath());
  const db::CursorPtr insert =
      connection->Prepare("insert into [table](nameitem, item, dele) values(?, ?, ?)");
  insert->Bind(1, title);
  // No body is bound as an invalid QVariant, which keeps it distinct from an empty text.
  insert->Bind(2, body ? QVariant(*body) : QVariant());
  insert->Bind(3, live);
  insert->Run();
  // The last row id belongs to a connection, so the one that inserted has to be asked.
  return connection->LastInsertRowid();
}

void CatalogueTest::SetPackage(qint64 id, const std::string& bytes) {
  const auto connection = Open(CataloguePath());
  const db::CursorPtr update = connection->Prepare("update [table] set file=? where id=?");
  update->BindBytes(1, bytes);
  update->BindInt(2, id);
  update->Run();
}

void CatalogueTest::Exec(const QString& statement) {
  Open(CataloguePath())->Prepare(statement.toStdString())->Run();
}

// No row and a NULL both come back as an invalid QVariant. Integers and strings keep their type,
// while a double such as 1.5 becomes the string "1.5".
QVariant CatalogueTest::Scalar(const QString& statement) {
  const auto connection = Open(CataloguePath());
  const db::CursorPtr query = connection->Prepare(statement.toStdString());
  if (!query->Step()) return {};
  const QVariant value = query->Value(0);
  // Numbers other than integers, and bytes, as the text they spell.
  if (value.isValid() && value.typeId() != QMetaType::LongLong &&
      value.typeId() != QMetaType::QString) {
    return value.typeId() == QMetaType::QByteArray ? QString::fromUtf8(value.toByteArray())
                                                   : value.toString();
  }
  return value;
}

// SQLite refuses to drop a column that an index still uses, so the index goes first. On a server
// only the index is dropped and the columns stay.
void CatalogueTest::DropTitleOrder() {
  Exec(QStringLiteral("drop index table_title_order"));
  if (UsesServer()) return;
  for (const char* column : {"title_order", "title_order_3", "title_order_2", "title_order_1"}) {
    Exec(QStringLiteral("alter table [table] drop column %1").arg(column));
  }
}

}  // namespace velmora::testing

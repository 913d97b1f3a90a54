#include "table/ArticleTable.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include "platform/engine/Connection.h"
#include "platform/engine/Cursor.h"
#include "platform/engine/EngineError.h"
#include "platform/text/Message.h"
#include "table/CatalogueDialect.h"
#include "table/SearchIndex.h"

namespace velmora::table {
namespace {

const QString kLiveList = QStringLiteral(
    "select id as [id],nameitem as [Название статьи], item,file,spisfiles,dele from [table] "
    "where (dele=true)");
const QString kRecycleBin = QStringLiteral(
    "select id as [id],nameitem as [Название статьи], item,file,spisfiles,dele from [table] "
    "where (dele=false)");
const QString kAdd = QStringLiteral("INSERT INTO [table]([nameitem]) VALUES('Новая статья')");
const QString kDelete = QStringLiteral("update [table] set [table].dele=false where [id]=");
const QString kRestore = QStringLiteral("update [table] set [table].dele=true where [id]=");

}  // namespace

QString LiveListStatement() {
  return kLiveList;
}
QString RecycleBinStatement() {
  return kRecycleBin;
}
QString AddStatement() {
  return kAdd;
}
namespace {

// The id is appended as statement text, so it must be a number and nothing else.
const QString& CheckedId(const QString& id) {
  static const QRegularExpression number(QStringLiteral("^-?[0-9]+$"));
  if (!number.match(id).hasMatch()) {
    throw db::EngineError(text::Message(
        QCoreApplication::translate("ArticleTable", "Не номер статьи: «%1»"), {id.toStdString()}));
  }
  return id;
}

}  // namespace

QString DeleteStatement(const QString& id) {
  return kDelete + CheckedId(id);
}
QString RestoreStatement(const QString& id) {
  return kRestore + CheckedId(id);
}

QString SearchStatement(bool inTitles, bool inBodies) {
  const QString title = QStringLiteral("nameitem like ") + kSearchParameter;
  const QString body = QStringLiteral("item like ") + kSearchParameter;
  if (inTitles && inBodies) return kLiveList + " and (" + title + " or " + body + ")";
  if (inTitles) return kLiveList + " and (" + title + ")";
  if (inBodies) return kLiveList + " and (" + body + ")";
  return kLiveList;
}

QString SearchPattern(const QString& text) {
  return u'%' + text + u'%';
}

Search PlanSearch(db::Connection& connection, const QString& text, bool inTitles, bool inBodies) {
  Search search{SearchStatement(inTitles, inBodies), {}};
  if (!inTitles && !inBodies) return search;
  const QString pattern = SearchPattern(text);
  search.parameters.emplace_back(QString::fromLatin1(kSearchParameter), pattern);
  if (!SearchIndex::Ready(connection)) return search;
  const QString narrowing = SearchIndex::Narrowing(connection, pattern, inTitles, inBodies);
  if (narrowing.isEmpty()) return search;
  // The articles FTS5 cannot read whole are candidates for every search.
  search.statement +=
      QStringLiteral(" and (id in (select rowid from table_search where table_search match ") +
      kNarrowingParameter + " union all select id from table_search_nul))";
  search.parameters.emplace_back(QString::fromLatin1(kNarrowingParameter), narrowing);
  return search;
}

void CreateEmptyCatalogue(const std::filesystem::path& file) {
  db::CreateDatabase(file, ("BEGIN;" + FileCatalogueSchema() + "COMMIT;").c_str());
}

bool HoldsCatalogue(db::Connection& connection) {
  return DialectOf(connection).HoldsCatalogue(connection);
}

bool IndexesEveryAlphabet(db::Connection& connection) {
  return DialectOf(connection).IndexesEveryAlphabet(connection);
}

void CreateEmptyCatalogue(db::Connection& connection) {
  connection.Begin();
  try {
    CreateCatalogueInTransaction(connection);
    connection.Commit();
  } catch (const db::EngineError&) {
    connection.Rollback();
    throw;
  }
}

void CreateCatalogueInTransaction(db::Connection& connection) {
  if (HoldsCatalogue(connection)) {
    throw db::EngineError(text::Message(
        QCoreApplication::translate("ArticleTable",
                                    "Не удалось создать каталог %1: в базе данных он уже есть"),
        {connection.File().string()}));
  }
  connection.Execute(DialectOf(connection).CatalogueSchema(connection));
}

}  // namespace velmora::table

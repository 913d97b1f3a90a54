#include "table/CurrentArticle.h"

#include <utility>

#include "platform/engine/Connection.h"
#include "platform/engine/DataSource.h"
#include "platform/engine/Query.h"
#include "platform/text/Lines.h"
#include "table/ArticleTable.h"

namespace velmora::catalogue {

CurrentArticle::CurrentArticle(db::Connection& connection, db::DataSource& source)
    : connection_(connection), source_(source) {}

QVariant CurrentArticle::Value(const char* field) const {
  db::Query& query = source_.DataSet();
  query.CollectEdits();
  const int index = query.FieldIndex(QString::fromUtf8(field));
  return index < 0 || query.RecNo() < 0 ? QVariant() : query.Value(index);
}

QString CurrentArticle::Title() const {
  return Value(kTitleField).toString();
}

QString CurrentArticle::Text() const {
  return Value(kTextField).toString();
}

QString CurrentArticle::Names() const {
  return Value(kNamesField).toString();
}

int CurrentArticle::NameCount() const {
  return text::LineCount(Names());
}

void CurrentArticle::ReplaceNames(const QStringList& names) {
  QString lines;
  for (const QString& name : names) lines += name + QStringLiteral("\r\n");
  db::Query& query = source_.DataSet();
  query.Edit();
  query.SetValue(QString::fromUtf8(kNamesField), lines);
}

std::string CurrentArticle::ReadPackage() const {
  const db::Query& query = source_.DataSet();
  return query.ReadBlob(query.FieldByName(QString::fromUtf8(kPackageField)));
}

void CurrentArticle::ReplacePackage(std::string&& package) {
  db::Query& query = source_.DataSet();
  query.Edit();
  db::BlobWriteStream stream = query.OpenBlobWrite(query.FieldByName(kPackageField));
  stream.Write(std::move(package));
  stream.Close();
}

std::int64_t CurrentArticle::MaxValueLength() const {
  return connection_.MaxValueLength();
}

bool CurrentArticle::Editing() const {
  const db::DataSetState state = source_.DataSet().State();
  return state == db::DataSetState::Edit || state == db::DataSetState::Insert;
}

void CurrentArticle::Post() {
  source_.DataSet().Post();
}

void CurrentArticle::PostOverwriting() {
  source_.DataSet().Post(db::Query::PostMode::Overwrite);
}

void CurrentArticle::ShowStored() {
  db::Query& query = source_.DataSet();
  query.RefreshRecord();
  query.Edit();
}

void CurrentArticle::StoreAsNew() {
  source_.DataSet().PostAsNew();
}

void CurrentArticle::DropDeleted() {
  source_.DataSet().ForgetRecord();
}

}  // namespace velmora::catalogue

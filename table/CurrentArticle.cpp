#include "table/CurrentArticle.h"

#include <utility>

#include "platform/engine/Connection.h"
#include "platform/engine/DataSource.h"
#include "platform/engine/Query.h"
#include "platform/text/Lines.h"
#include "table/ArticleTable.h"
#include "table/PackageStore.h"
#include "table/PendingPackage.h"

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

namespace {

// A waiting package, read while it is kept.
class HeldPackage final : public package::ByteSource {
 public:
  explicit HeldPackage(std::shared_ptr<PendingPackage> package)
      : package_(std::move(package)), source_(package_->Source()) {}
  std::uint64_t Size() const override { return source_.Size(); }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    return source_.ReadAt(offset, into, n);
  }
  int Fd() const override { return source_.Fd(); }

 private:
  std::shared_ptr<PendingPackage> package_;
  package::FdSource source_;
};

class NoPackage final : public package::ByteSource {
 public:
  std::uint64_t Size() const override { return 0; }
  std::int64_t ReadAt(std::uint64_t, char*, std::size_t) override { return 0; }
};

}  // namespace

package::LeftOutFiles CurrentArticle::CatalogueFiles() const {
  return catalogue::CatalogueFiles(connection_.File());
}

std::shared_ptr<PendingPackage> CurrentArticle::NewPendingPackage() const {
  return std::make_shared<PendingPackage>(connection_.File());
}

void CurrentArticle::ReplacePackage(std::shared_ptr<PendingPackage> package) {
  db::Query& query = source_.DataSet();
  query.Edit();
  pending_ = package;
  query.SetFieldWriter(query.FieldByName(kPackageField), [this, package](std::int64_t rowid) {
    package::FdSource bytes = package->Source();
    StorePackage(connection_, rowid, bytes, storeProgress_);
  });
}

std::unique_ptr<package::ByteSource> CurrentArticle::OpenPackage() const {
  if (auto package = pending_.lock(); package && Editing()) {
    return std::make_unique<HeldPackage>(std::move(package));
  }
  const QVariant id = Value(kIdField);
  if (!id.isValid() || id.isNull()) return std::make_unique<NoPackage>();
  return OpenStoredPackage(connection_, id.toLongLong());
}

bool CurrentArticle::Editing() const {
  const db::DataSetState state = source_.DataSet().State();
  return state == db::DataSetState::Edit || state == db::DataSetState::Insert;
}

template <typename PostFunction>
void CurrentArticle::PostWith(work::Progress* progress, const PostFunction& post) {
  storeProgress_ = progress;
  struct Reset {
    work::Progress*& progress;
    ~Reset() { progress = nullptr; }
  } reset{storeProgress_};
  post(source_.DataSet());
}

void CurrentArticle::Post(work::Progress* progress) {
  PostWith(progress, [](db::Query& query) { query.Post(); });
}

void CurrentArticle::PostOverwriting(work::Progress* progress) {
  PostWith(progress, [](db::Query& query) { query.Post(db::Query::PostMode::Overwrite); });
}

void CurrentArticle::ShowStored() {
  db::Query& query = source_.DataSet();
  query.RefreshRecord();
  query.Edit();
}

void CurrentArticle::StoreAsNew(work::Progress* progress) {
  PostWith(progress, [](db::Query& query) { query.PostAsNew(); });
}

void CurrentArticle::DropDeleted() {
  source_.DataSet().ForgetRecord();
}

}  // namespace velmora::catalogue

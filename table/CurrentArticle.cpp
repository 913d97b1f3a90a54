/*
 * Reads and edits the current row of the shared data source without keeping a copy: values go
 * through Value, and changes stay in the query's row until a post. A replacement package is not
 * put in the row as a value; ReplacePackage gives the query a writer that stores it during the
 * post. Until then the package is reachable through a weak pointer, and the readers prefer it to
 * the stored one while the row is being edited. Each of the three ways to post runs through
 * PostWith, which lends the writer its progress, checks the texts first and requests a sweep of
 * replaced parts afterwards.
 */
#include "table/CurrentArticle.h"

#include <utility>

#include "platform/engine/Connection.h"
#include "platform/engine/DataSource.h"
#include "platform/engine/Query.h"
#include "platform/text/Lines.h"
#include "table/ArticleTable.h"
#include "table/PackageAppend.h"
#include "table/PackageStore.h"
#include "table/PendingPackage.h"
#include "table/PendingParts.h"

namespace velmora::table {

CurrentArticle::CurrentArticle(db::Connection& connection, db::DataSource& source)
    : connection_(connection),
      source_(source),
      sweeper_(std::make_shared<PartsSweeper>(connection.File())) {}

CurrentArticle::~CurrentArticle() = default;

QVariant CurrentArticle::Value(const char* field) const {
  db::Query& query = source_.DataSet();
  // Brings in what the bound controls still hold, so the value read below is what the user sees.
  query.CollectEdits();
  const int index = query.FieldIndex(QString::fromUtf8(field));
  // An unknown field or no current row gives an invalid QVariant: the text getters turn it into an
  // empty string, the id readers into 0 or no article.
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
  // The last name gets its line end too: "a" and "b" become "a\r\nb\r\n", and an empty list stores
  // an empty text.
  for (const QString& name : names) lines += name + QStringLiteral("\r\n");
  db::Query& query = source_.DataSet();
  query.Edit();
  query.SetValue(QString::fromUtf8(kNamesField), lines);
}

namespace {

// Stands in where there is no package, so that readers get an empty source instead of a null
// pointer.
class NoPackage final : public package::ByteSource {
 public:
  std::uint64_t Size() const override { return 0; }
  std::int64_t ReadAt(std::uint64_t, char*, std::size_t) override { return 0; }
};

// What a waiting package holds, from its file or from its pending parts.
std::unique_ptr<package::ByteSource> HeldBytes(const PendingPackage& package,
                                               db::Connection& connection) {
  if (const PendingParts* parts = package.Parts()) {
    if (auto held = OpenParts(connection, parts->Mark())) return held;
    return std::make_unique<NoPackage>();
  }
  return std::make_unique<package::FdSource>(package.Source());
}

// A waiting package, read while it is kept; added entries read after the stored package they
// follow.
class HeldPackage final : public package::ByteSource {
 public:
  // package_ is declared before held_ and so is initialised first; HeldBytes must read the member,
  // because the parameter has already been moved from.
  HeldPackage(std::shared_ptr<PendingPackage> package, db::Connection& connection)
      : package_(std::move(package)), held_(HeldBytes(*package_, connection)) {
    // A package with a base holds added entries alone, so its own source is wrapped to follow the
    // stored parts found by the base's key.
    if (const PackageBase* base = package_->Base()) {
      std::unique_ptr<package::ByteSource> stored = OpenParts(connection, base->key);
      if (!stored) stored = std::make_unique<NoPackage>();
      held_ = AppendedPackage(std::move(stored), base->size, package_->Count(), std::move(held_));
    }
  }
  std::uint64_t Size() const override { return held_->Size(); }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    return held_->ReadAt(offset, into, n);
  }
  int Fd() const override { return held_->Fd(); }
  std::optional<package::KnownEntry> KnownEntryBefore(std::size_t index) override {
    return held_->KnownEntryBefore(index);
  }

 private:
  std::shared_ptr<PendingPackage> package_;
  std::unique_ptr<package::ByteSource> held_;
};

// A source together with the connection it reads through.
class OwnConnectionSource final : public package::ByteSource {
 public:
  OwnConnectionSource(std::unique_ptr<db::Connection> connection,
                      std::unique_ptr<package::ByteSource> source)
      : connection_(std::move(connection)), source_(std::move(source)) {}
  // The source reads through the connection and must go first; resetting it here keeps that order
  // even if the members are rearranged.
  ~OwnConnectionSource() override { source_.reset(); }
  std::uint64_t Size() const override { return source_->Size(); }
  std::int64_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    return source_->ReadAt(offset, into, n);
  }
  int Fd() const override { return source_->Fd(); }
  std::optional<package::KnownEntry> KnownEntryBefore(std::size_t index) override {
    return source_->KnownEntryBefore(index);
  }

 private:
  std::unique_ptr<db::Connection> connection_;
  std::unique_ptr<package::ByteSource> source_;
};

}  // namespace

package::LeftOutFiles CurrentArticle::CatalogueFiles() const {
  if (!connection_.Can().localFile) return {};
  // The qualification picks the free function; the bare name would find this member instead.
  return table::CatalogueFiles(connection_.File());
}

std::shared_ptr<PendingPackage> CurrentArticle::NewPendingPackage() const {
  const QVariant id = Value(kIdField);
  // A new row may have no id yet; 0 then stands for it when the room is worked out.
  const std::int64_t article = id.isValid() && !id.isNull() ? id.toLongLong() : 0;
  // A server's package waits in the temporary folder and goes into parts at the post: no lock
  // file beside a server could tell other machines which parts are still being written.
  auto package =
      connection_.Can().localFile
          ? std::make_shared<PendingPackage>(connection_.File(), PackageRoom(connection_, article),
                                             PackagePartSize(connection_))
          : std::make_shared<PendingPackage>(std::filesystem::temp_directory_path() / "velmora",
                                             PackageRoom(connection_, article), 0);
  package->OnDrop([sweeper = sweeper_] { sweeper->Request(); });
  return package;
}

void CurrentArticle::ReplacePackage(std::shared_ptr<PendingPackage> package) {
  db::Query& query = source_.DataSet();
  query.Edit();
  // Only a weak pointer is kept here: the writer below owns the package, so it goes with the
  // writer unless a reader still shares it.
  pending_ = package;
  // The writer reads storeProgress_ when it runs, not now, so it reports to the post in progress.
  // It captures this object, which must still exist at that post.
  query.SetFieldWriter(query.FieldByName(kPackageField), [this, package](std::int64_t rowid) {
    StorePendingPackage(connection_, rowid, *package, storeProgress_);
  });
}

std::optional<PackageBase> CurrentArticle::AppendBase() const {
  if (auto package = pending_.lock(); package && Editing()) {
    // Entries added twice before a post keep the same stored base; a waiting whole package gives
    // nothing, as it is not stored yet and cannot be followed.
    if (const PackageBase* base = package->Base()) return *base;
    return std::nullopt;
  }
  const QVariant id = Value(kIdField);
  if (!id.isValid() || id.isNull()) return std::nullopt;
  return ReadPackageBase(connection_, id.toLongLong());
}

std::unique_ptr<package::ByteSource> CurrentArticle::OpenPackage() const {
  // A reader may keep a dropped package alive, so a successful lock is not enough: the row must
  // also be in edit state.
  if (auto package = pending_.lock(); package && Editing()) {
    return std::make_unique<HeldPackage>(std::move(package), connection_);
  }
  const QVariant id = Value(kIdField);
  if (!id.isValid() || id.isNull()) return std::make_unique<NoPackage>();
  return OpenStoredPackage(connection_, id.toLongLong());
}

std::function<std::unique_ptr<package::ByteSource>()> CurrentArticle::PackageOpener() const {
  // The package or id is settled now, on the caller's thread; the returned function never touches
  // the row, and its share keeps the package alive.
  std::shared_ptr<PendingPackage> package = pending_.lock();
  if (!Editing()) package.reset();
  const QVariant value = Value(kIdField);
  const std::int64_t id = value.isValid() && !value.isNull() ? value.toLongLong() : 0;
  if (!openersBase_) openersBase_ = connection_.OpenAnother();
  return [another = openersBase_, package, id]() mutable -> std::unique_ptr<package::ByteSource> {
    if (!package && id == 0) return std::make_unique<NoPackage>();
    auto own = another->OpenAnother();
    std::unique_ptr<package::ByteSource> source =
        package ? std::make_unique<HeldPackage>(package, *own) : OpenStoredPackage(*own, id);
    // Moving the pointer leaves the connection at its address, so what the source refers to stays
    // valid.
    return std::make_unique<OwnConnectionSource>(std::move(own), std::move(source));
  };
}

bool CurrentArticle::Editing() const {
  const db::DataSetState state = source_.DataSet().State();
  return state == db::DataSetState::Edit || state == db::DataSetState::Insert;
}

template <typename PostFunction>
void CurrentArticle::PostWith(work::Progress* progress, const PostFunction& post) {
  storeProgress_ = progress;
  // Clears the pointer on every way out, exceptions included, since the caller's progress may not
  // outlive this call.
  struct Reset {
    work::Progress*& progress;
    ~Reset() { progress = nullptr; }
  } reset{storeProgress_};
  // Runs before the post, so a refused text stops it before anything is written. A missing id is
  // passed as 0.
  RequireWholeTexts(connection_, Value(kIdField).toLongLong(), Value(kTitleField),
                    Value(kTextField), Value(kNamesField));
  post(source_.DataSet());
  // Parts that the post replaced are dropped on the sweeper's thread.
  sweeper_->Request();
}

void CurrentArticle::Post(work::Progress* progress) {
  PostWith(progress, [](db::Query& query) { query.Post(); });
}

void CurrentArticle::PostOverwriting(work::Progress* progress) {
  PostWith(progress, [](db::Query& query) { query.Post(db::Query::PostMode::Overwrite); });
}

void CurrentArticle::Drop() {
  source_.DataSet().Cancel();
}

void CurrentArticle::ShowStored() {
  db::Query& query = source_.DataSet();
  // Refreshing comes first so that the new edit starts from the stored values.
  query.RefreshRecord();
  query.Edit();
}

void CurrentArticle::StoreAsNew(work::Progress* progress) {
  PostWith(progress, [](db::Query& query) { query.PostAsNew(); });
}

void CurrentArticle::DropDeleted() {
  source_.DataSet().ForgetRecord();
}

}  // namespace velmora::table

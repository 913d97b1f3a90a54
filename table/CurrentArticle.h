#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "package/ByteSource.h"
#include "package/Sources.h"
#include "platform/work/Progress.h"
#include "table/PackageAppend.h"

namespace velmora::db {
class Connection;
class DataSource;
}  // namespace velmora::db

namespace velmora::table {

class PendingPackage;
class PartsSweeper;

// The current article of the whole program: the current row of the live list, as the windows
// share it. Title and text are what the bound controls show, pending edits included, so that a
// dialog reads what the user sees. Changes collect in the row until Post.
class CurrentArticle {
 public:
  CurrentArticle(db::Connection& connection, db::DataSource& source);
  ~CurrentArticle();

  // The data source the article window's controls bind to.
  db::DataSource& Source() const { return source_; }

  QString Title() const;
  QString Text() const;
  // The name list of the attached files and its number of lines.
  QString Names() const;
  int NameCount() const;
  // Replaces the name list; each name is stored ended by CR LF.
  void ReplaceNames(const QStringList& names);

  // The catalogue's own files, which no package may hold.
  package::LeftOutFiles CatalogueFiles() const;
  // A file for a new package, beside the catalogue; its Settle moves a package too large for
  // this article's value into pending parts.
  std::shared_ptr<PendingPackage> NewPendingPackage() const;
  // Puts the row into edit state; `package` replaces the stored package at the next post, and is
  // dropped with the row's other pending changes.
  void ReplacePackage(std::shared_ptr<PendingPackage> package);
  // The package that files added now follow, written as added entries alone: the stored one
  // while it lies in parts and no whole package waits. Nothing when an add must write the whole
  // package.
  std::optional<PackageBase> AppendBase() const;
  // The package as the article has it now: the one waiting for the post, else the stored one;
  // empty for none. Read in pieces; valid while the catalogue is open.
  std::unique_ptr<package::ByteSource> OpenPackage() const;
  // Opens the same package on the calling thread, which may be a worker: it reads through a
  // connection of its own, made on that thread.
  std::function<std::unique_ptr<package::ByteSource>()> PackageOpener() const;

  bool Editing() const;
  // Writes the row's changes, a waiting package with them; throws EngineError when the post
  // fails (a text the catalogue cannot keep whole among the causes, see RequireWholeTexts),
  // RowConflict when someone else changed or deleted the article since it was read, and
  // WorkCancelled when the user stops the storing of the package. Any of them leaves the stored
  // article as it was and this one in edit state. The progress counts the package's bytes.
  void Post(work::Progress* progress = nullptr);
  // Drops the row's pending changes, a waiting package with them; a new row disappears.
  void Drop();
  // After a conflict: writes this version over the other one.
  void PostOverwriting(work::Progress* progress = nullptr);
  // After a conflict: drops this version and shows the stored one, still in edit state.
  void ShowStored();
  // After the article was deleted elsewhere: stores what is shown as a new article, or drops it.
  void StoreAsNew(work::Progress* progress = nullptr);
  void DropDeleted();

 private:
  QVariant Value(const char* field) const;
  // Runs a post with `progress` counting what the package's writer stores.
  template <typename PostFunction>
  void PostWith(work::Progress* progress, const PostFunction& post);

  db::Connection& connection_;
  db::DataSource& source_;
  // The package the row's pending changes hold, while they hold one.
  std::weak_ptr<PendingPackage> pending_;
  work::Progress* storeProgress_ = nullptr;
  // Shared with the pending packages, which may outlive this object.
  std::shared_ptr<PartsSweeper> sweeper_;
  // What the openers' connections are opened from, made once: on a server each opening is a
  // login, which the window's thread should meet once at most.
  mutable std::shared_ptr<db::Connection> openersBase_;
};

}  // namespace velmora::table

#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

namespace velmora::db {
class Connection;
class DataSource;
}  // namespace velmora::db

namespace velmora::catalogue {

// The current article of the whole program: the current row of the live list, as the windows
// share it. Title and text are what the bound controls show, pending edits included, so that a
// dialog reads what the user sees. Changes collect in the row until Post.
class CurrentArticle {
 public:
  CurrentArticle(db::Connection& connection, db::DataSource& source);

  // The data source the article window's controls bind to.
  db::DataSource& Source() const { return source_; }

  QString Title() const;
  QString Text() const;
  // The name list of the attached files and its number of lines.
  QString Names() const;
  int NameCount() const;
  // Replaces the name list; each name is stored ended by CR LF.
  void ReplaceNames(const QStringList& names);

  // The stored package (or the one replacing it); empty bytes for none.
  std::string ReadPackage() const;
  // Puts the row into edit state and makes `package` its new package.
  void ReplacePackage(std::string&& package);
  // The longest value the catalogue accepts, in bytes.
  std::int64_t MaxValueLength() const;

  bool Editing() const;
  // Writes the row's changes; throws EngineError when the post fails, RowConflict when someone
  // else changed or deleted the article since it was read.
  void Post();
  // After a conflict: writes this version over the other one.
  void PostOverwriting();
  // After a conflict: drops this version and shows the stored one, still in edit state.
  void ShowStored();
  // After the article was deleted elsewhere: stores what is shown as a new article, or drops it.
  void StoreAsNew();
  void DropDeleted();

 private:
  QVariant Value(const char* field) const;

  db::Connection& connection_;
  db::DataSource& source_;
};

}  // namespace velmora::catalogue

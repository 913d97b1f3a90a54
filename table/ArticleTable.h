#pragma once

#include <QString>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/engine/Connection.h"

namespace velmora::table {

// The catalogue file, looked up in the working directory.
inline constexpr char kDatabaseFile[] = "items.mdb";

// The fields of an article row as the lists return them: the title under its heading, the text,
// the package and the name list of the attached files.
inline constexpr char kIdField[] = "id";
inline constexpr char kTitleField[] = "Название статьи";
inline constexpr char kTitleColumn[] = "nameitem";
inline constexpr char kTextField[] = "item";
inline constexpr char kPackageField[] = "file";
inline constexpr char kNamesField[] = "spisfiles";

// The live articles (dele true) and the recycle bin (dele false), six columns each, the title
// under the alias "Название статьи".
QString LiveListStatement();
QString RecycleBinStatement();
// A new live article titled "Новая статья".
QString AddStatement();
// Moves article `id` to the recycle bin / back; the id digits follow the text directly. Throws
// EngineError when `id` is not a decimal number.
QString DeleteStatement(const QString& id);
QString RestoreStatement(const QString& id);

// The live list narrowed to the articles whose title and/or body match the bound parameter
// SearchParameter(); with neither scope, the live list itself.
QString SearchStatement(bool inTitles, bool inBodies);
inline constexpr char kSearchParameter[] = ":pattern";
// The value for kSearchParameter: the text anywhere in the column.
QString SearchPattern(const QString& text);

// A search for the live list's query: its statement and the values of its parameters.
struct Search {
  QString statement;
  std::vector<std::pair<QString, QString>> parameters;
};
inline constexpr char kNarrowingParameter[] = ":narrowing";
// The search for `text` in the chosen scope. When the search index is ready and the text holds a
// run of three literal characters, the statement takes its candidates from the index (the
// narrowing in kNarrowingParameter) and confirms each with the same LIKE; otherwise it is
// SearchStatement, a scan. Either way it finds the same articles.
Search PlanSearch(db::Connection& connection, const QString& text, bool inTitles, bool inBodies);

// Creates an empty catalogue with the table `table` (and an index on the live flag, so that the
// lists never walk the packages) and the search index, complete from the start. Throws EngineError,
// creating nothing, when the file exists or cannot be written.
void CreateEmptyCatalogue(const std::filesystem::path& file);

// Whether the catalogue's database holds the table, and creating the table with its indexes in a
// database without one, all or nothing (a file is made by the path instead).
bool HoldsCatalogue(db::Connection& connection);
void CreateEmptyCatalogue(db::Connection& connection);
// The same in the transaction under way: the catalogue appears with its commit, and a connection
// that dies before leaves the database as it was.
void CreateCatalogueInTransaction(db::Connection& connection);
// Whether the search indexes know the letters of every alphabet: a server's database with
// LC_CTYPE C knows Latin letters alone.
bool IndexesEveryAlphabet(db::Connection& connection);

}  // namespace velmora::table

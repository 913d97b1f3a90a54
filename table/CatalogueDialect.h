#pragma once

#include <string>

namespace velmora::db {
class Connection;
}

namespace velmora::table {

// What the catalogue's tables are in the SQL of one database, chosen once for a connection by
// the SQL its backend speaks; the statements that read and write articles are the same for both.
class CatalogueDialect {
 public:
  virtual ~CatalogueDialect() = default;

  // Whether the database holds the table of articles.
  virtual bool HoldsCatalogue(db::Connection& connection) const = 0;
  // Whether the database's search indexes know the letters of every alphabet.
  virtual bool IndexesEveryAlphabet(db::Connection& connection) const = 0;
  // The statements that make the table of articles, its indexes and what follows it, in a
  // database without one.
  virtual std::string CatalogueSchema(db::Connection& connection) const = 0;
  // The tables of package parts and marks, and the trigger that makes parts follow their article.
  virtual std::string PartsSchema() const = 0;
};

const CatalogueDialect& DialectOf(const db::Connection& connection);

// The statements that make an empty catalogue file, search index included.
std::string FileCatalogueSchema();

}  // namespace velmora::table

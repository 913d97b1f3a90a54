#pragma once

#include <QString>
#include <cstdint>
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
  // What keeps the connection from making a catalogue in its database, as the end of a sentence
  // in the user's words (a right the role lacks); empty when nothing does.
  virtual std::string WhyCannotCreate(db::Connection& connection) const = 0;
  // Makes the table of articles, its indexes and everything else the catalogue will use, in a
  // database without one, inside the caller's write transaction.
  virtual void CreateCatalogue(db::Connection& connection) const = 0;
  // Makes what a catalogue made by an older Velmora lacks and a writer needs before its first
  // write; returns why it cannot (the end of a sentence), empty once the catalogue is whole.
  virtual std::string CompleteCatalogue(db::Connection& connection) const = 0;
  // The tables of package parts and marks, and the trigger that makes parts follow their article.
  virtual std::string PartsSchema() const = 0;

  // The schema version the catalogue records; 0 for one made before versions were recorded.
  virtual int SchemaVersion(db::Connection& connection) const = 0;
  // Whether this connection may change the catalogue's tables: a file that can be written, a
  // server's role that owns the table of articles.
  virtual bool MayChangeSchema(db::Connection& connection) const = 0;
  // Adds what a catalogue of any older version lacks and records kSchemaVersion, inside the
  // caller's write transaction.
  virtual void UpgradeSchema(db::Connection& connection) const = 0;
  // The largest id the catalogue's sequence gave, or 0.
  virtual std::int64_t SequenceMark(db::Connection& connection) const = 0;
  // Moves the sequence so that the next id it gives is above `mark`.
  virtual void MoveSequence(db::Connection& connection, std::int64_t mark) const = 0;
  // Makes the bytes of the bound parameter a text, byte for byte (they are UTF-8).
  virtual std::string TextFromBytes() const = 0;
  // The index of the titles' sort keys (db::SortKey) and what it needs, made over an existing
  // table of articles: part of every new catalogue.
  virtual std::string TitleOrderSchema() const = 0;
  // Whether the catalogue has that index.
  virtual bool HasTitleOrder(db::Connection& connection) const = 0;
  // Adds what of it a catalogue made before it lacks, in one transaction. False when this
  // connection may not: a server's table only its owner may index.
  virtual bool AddTitleOrder(db::Connection& connection) const = 0;
  // The term that orders rows by their titles' sort keys: through the index where there is one
  // and `indexed` asks for it, else computed for each row read.
  virtual QString TitleOrderTerm(db::Connection& connection, bool indexed) const = 0;
};

const CatalogueDialect& DialectOf(const db::Connection& connection);

// The page size of the catalogue files Velmora makes: SQLite reads a value larger than a page a
// page at a time, so larger pages read attached files in fewer calls. A file keeps the size it was
// made with; SQLite reads every size.
inline constexpr int kFilePageSize = 65536;

// The statements that make an empty catalogue file, search index included.
std::string FileCatalogueSchema();

}  // namespace velmora::table

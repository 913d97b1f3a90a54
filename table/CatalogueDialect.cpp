#include "table/CatalogueDialect.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/Connection.h"
#include "platform/engine/Cursor.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/SortKey.h"
#include "platform/engine/Transaction.h"
#include "table/SearchIndex.h"

namespace velmora::table {
namespace {

std::string Literal(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// The title with what goes before its first word dropped, as SortKey does first.
std::string TrimmedTitle() {
  return "ltrim(coalesce(nameitem,'')," + Literal(db::kSortKeyTrimmed) + ")";
}

// SQLite parses an expression on a stack of a hundred entries, which overflows at about 27 nested
// calls, too few for the sixty-odd replace() of the whole folding: it goes through virtual
// columns (computed, never stored: the rows, `file` last among their values, stay as they were),
// each folding a quarter of the letters of the one before.
constexpr std::array<const char*, 4> kFileTitleColumns{"title_order_1", "title_order_2",
                                                       "title_order_3", "title_order"};

std::vector<std::pair<std::string, std::string>> FileTitleColumns() {
  const std::span<const db::Folding> foldings = db::SortKeyFoldings();
  const std::size_t part =
      (foldings.size() + kFileTitleColumns.size() - 1) / kFileTitleColumns.size();
  std::vector<std::pair<std::string, std::string>> columns;
  std::string folded = TrimmedTitle();
  for (std::size_t i = 0; i < kFileTitleColumns.size(); ++i) {
    const std::size_t first = std::min(i * part, foldings.size());
    for (const db::Folding& folding :
         foldings.subspan(first, std::min(part, foldings.size() - first))) {
      folded = "replace(" + folded + "," + Literal(folding.from) + "," + Literal(folding.to) + ")";
    }
    columns.emplace_back(kFileTitleColumns[i], std::move(folded));
    folded = kFileTitleColumns[i];
  }
  return columns;
}

// The planner weighs indexes by the declared widths of their columns and the table's: the key of
// a title of 255 characters takes up to 1020 bytes, and declared so its index looks as wide as
// it may be, while the steps before it look narrow. The lists in id order then keep table_dele,
// which gives them that order, rather than walking the titles' order.
std::string FileTitleColumnSchema(const std::string& name, const std::string& expression) {
  const char* type = name == kFileTitleColumns.back() ? "VARCHAR(1020)" : "TEXT";
  return "ALTER TABLE [table] ADD COLUMN " + name + " " + type + " GENERATED ALWAYS AS (" +
         expression + ") VIRTUAL;";
}

constexpr char kFileListIndex[] =
    "CREATE INDEX IF NOT EXISTS [table_dele] ON [table](dele, id, nameitem);";
constexpr char kFileTitleIndex[] =
    "CREATE INDEX IF NOT EXISTS table_title_order ON [table](dele, title_order);";

// On a server one translate() folds every letter; "C" compares the bytes, as SQLite does,
// whatever the database's own collation.
std::string ServerTitleKey() {
  std::string from;
  std::string to;
  for (const db::Folding& folding : db::SortKeyFoldings()) {
    from += folding.from;
    to += folding.to;
  }
  return "translate(" + TrimmedTitle() + "," + Literal(from) + "," + Literal(to) +
         ") COLLATE \"C\"";
}

bool Holds(db::Connection& connection, const std::string& query) {
  const db::CursorPtr found = connection.Prepare(query);
  return found->Step() && found->Int(0) != 0;
}

const std::string kFileSchema =
    "CREATE TABLE [table]("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "nameitem VARCHAR(255),"
    "item TEXT,"
    "spisfiles TEXT,"
    "dele BOOLEAN NOT NULL DEFAULT TRUE,"
    // Last, so that storing a package as zeroblob() plus incremental writes never builds the
    // whole record in memory (SQLite only defers a trailing zeroblob).
    "file BLOB);"
    // Covers the lists (id and title in id order), so they never touch rows with packages.
    "CREATE INDEX [table_dele] ON [table](dele, id, nameitem);";

// Created only when a catalogue first needs it, in the transaction that stores the parts, so
// that other catalogues stay as they were.
// Parts written before their article's post carry a negative mark instead of the article;
// package_marks then tells which mark holds an article's package, so that a post takes gigabytes
// of parts by writing one small row.
constexpr char kFileParts[] =
    "CREATE TABLE IF NOT EXISTS package_parts("
    "article INTEGER NOT NULL, part INTEGER NOT NULL, bytes BLOB NOT NULL,"
    "PRIMARY KEY(article, part));"
    "CREATE TABLE IF NOT EXISTS package_marks(article INTEGER PRIMARY KEY, mark INTEGER NOT NULL);"
    "DROP TRIGGER IF EXISTS package_parts_follow;"
    "CREATE TRIGGER package_parts_follow AFTER DELETE ON [table] BEGIN "
    "DELETE FROM package_parts WHERE article=old.id OR "
    "article=(SELECT mark FROM package_marks WHERE article=old.id);"
    "DELETE FROM package_marks WHERE article=old.id; END;";

// The same table on a server. Every letter of a search is spelled as a class of its case forms,
// so the trigram indexes serve it whatever the database's locale.
constexpr char kServerSchema[] =
    "BEGIN;"
    "CREATE TABLE \"table\"("
    "id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
    "nameitem varchar(255),"
    "item text,"
    "spisfiles text,"
    "dele boolean NOT NULL DEFAULT true,"
    "file bytea);"
    "CREATE INDEX table_dele ON \"table\"(dele, id, nameitem);"
    "CREATE EXTENSION IF NOT EXISTS pg_trgm;"
    "CREATE INDEX table_nameitem_search ON \"table\" USING gin (nameitem gin_trgm_ops);"
    "CREATE INDEX table_item_search ON \"table\" USING gin (item gin_trgm_ops);";

// A search unpacks every body it checks; lz4 does that several times faster than the server's own
// method and packs text almost as small.
constexpr char kQuickBodies[] = "ALTER TABLE \"table\" ALTER item SET COMPRESSION lz4;";

// On a server a part has a key of its own (by which it is read in pieces) and the trigger calls a
// function.
constexpr char kServerParts[] =
    "CREATE TABLE IF NOT EXISTS package_parts("
    "id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
    "article bigint NOT NULL, part bigint NOT NULL, bytes bytea NOT NULL,"
    "UNIQUE(article, part));"
    // Stored as they are, so that a piece is read without reading the whole part.
    "ALTER TABLE package_parts ALTER COLUMN bytes SET STORAGE EXTERNAL;"
    "CREATE TABLE IF NOT EXISTS package_marks(article bigint PRIMARY KEY, mark bigint NOT NULL);"
    "CREATE OR REPLACE FUNCTION package_parts_follow() RETURNS trigger LANGUAGE plpgsql AS $$ "
    "BEGIN DELETE FROM package_parts WHERE article=OLD.id OR "
    "article=(SELECT mark FROM package_marks WHERE article=OLD.id); "
    "DELETE FROM package_marks WHERE article=OLD.id; RETURN OLD; END $$;"
    "CREATE OR REPLACE TRIGGER package_parts_follow AFTER DELETE ON \"table\" "
    "FOR EACH ROW EXECUTE FUNCTION package_parts_follow();";

std::string FileTitleOrderSchema() {
  std::string sql;
  for (const auto& [name, expression] : FileTitleColumns()) {
    sql += FileTitleColumnSchema(name, expression);
  }
  return sql + kFileTitleIndex;
}

class FileCatalogue final : public CatalogueDialect {
 public:
  bool HoldsCatalogue(db::Connection& connection) const override {
    return connection.HasTable(QStringLiteral("table"));
  }
  // FTS5's trigram tokenizer folds every alphabet.
  bool IndexesEveryAlphabet(db::Connection&) const override { return true; }
  void CreateCatalogue(db::Connection& connection) const override {
    connection.Execute("BEGIN;" + FileCatalogueSchema() + "COMMIT;");
  }
  std::string PartsSchema() const override { return kFileParts; }

  std::string TitleOrderSchema() const override { return FileTitleOrderSchema(); }
  bool HasTitleOrder(db::Connection& connection) const override {
    return Holds(connection,
                 "SELECT count(*) FROM sqlite_schema WHERE type='index' AND "
                 "name='table_title_order'");
  }
  bool AddTitleOrder(db::Connection& connection) const override {
    db::Transaction transaction(connection);
    std::string sql;
    for (const auto& [name, expression] : FileTitleColumns()) {
      if (!Holds(connection,
                 "SELECT count(*) FROM pragma_table_xinfo('table') WHERE name=" + Literal(name))) {
        sql += FileTitleColumnSchema(name, expression);
      }
    }
    // A table made by hand may lack table_dele, without which the lists in id order would walk
    // the titles' order.
    connection.Execute(sql + kFileListIndex + kFileTitleIndex);
    transaction.Commit();
    return true;
  }
  // Otherwise the same key, computed by Velmora's own function as the rows are read (the virtual
  // column would compute it through its replace() calls, twenty times slower).
  QString TitleOrderTerm(db::Connection& connection, bool indexed) const override {
    return indexed && HasTitleOrder(connection)
               ? QStringLiteral("title_order")
               : QString::fromLatin1(db::kSortKeyFunction) + QStringLiteral("(nameitem)");
  }
};

class ServerCatalogue final : public CatalogueDialect {
 public:
  bool HoldsCatalogue(db::Connection& connection) const override {
    const db::CursorPtr found = connection.Prepare("SELECT to_regclass('\"table\"') IS NOT NULL");
    return found->Step() && found->Int(0) != 0;
  }
  // Under LC_CTYPE C the trigram indexes know Latin letters alone.
  bool IndexesEveryAlphabet(db::Connection& connection) const override {
    const db::CursorPtr ctype =
        connection.Prepare("SELECT datctype FROM pg_database WHERE datname=current_database()");
    if (!ctype->Step()) return true;
    const QString name = ctype->Value(0).toString();
    return name != QLatin1String("C") && name != QLatin1String("POSIX");
  }
  void CreateCatalogue(db::Connection& connection) const override {
    connection.Execute(std::string(kServerSchema) + TitleOrderSchema() +
                       (HasLz4(connection) ? kQuickBodies : "") + "COMMIT;");
  }
  std::string PartsSchema() const override { return kServerParts; }

  // The title rides along: the server reads a list from an index alone only when it holds the
  // columns the key is made of (forty times quicker at a million articles than from the rows).
  std::string TitleOrderSchema() const override {
    return "CREATE INDEX IF NOT EXISTS table_title_order ON \"table\"(dele, (" + ServerTitleKey() +
           "), id) INCLUDE (nameitem);";
  }
  bool HasTitleOrder(db::Connection& connection) const override {
    return Holds(connection, "SELECT to_regclass('table_title_order') IS NOT NULL");
  }
  bool AddTitleOrder(db::Connection& connection) const override {
    if (!Holds(connection,
               "SELECT pg_has_role(relowner, 'USAGE') FROM pg_class WHERE "
               "oid=to_regclass('\"table\"')")) {
      return false;
    }
    try {
      db::Transaction transaction(connection);
      connection.Execute(TitleOrderSchema());
      transaction.Commit();
    } catch (const db::EngineError&) {
      // Two programs adding it at once: the one that lost finds it made.
      if (!HasTitleOrder(connection)) throw;
    }
    return true;
  }
  // The server's planner chooses between its index and sorting what it found.
  QString TitleOrderTerm(db::Connection&, bool) const override {
    return QString::fromStdString(ServerTitleKey());
  }

 private:
  static bool HasLz4(db::Connection& connection) {
    const db::CursorPtr found = connection.Prepare(
        "SELECT count(*) FROM pg_settings WHERE name='default_toast_compression'"
        " AND 'lz4'=ANY(enumvals)");
    return found->Step() && found->Int(0) != 0;
  }
};

}  // namespace

const CatalogueDialect& DialectOf(const db::Connection& connection) {
  static const FileCatalogue file;
  static const ServerCatalogue server;
  if (connection.Can().sql == db::SqlDialect::PostgreSql) return server;
  return file;
}

std::string FileCatalogueSchema() {
  return kFileSchema + FileTitleOrderSchema() + SearchIndexSchema();
}

}  // namespace velmora::table

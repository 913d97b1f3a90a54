#include "table/CatalogueDialect.h"

#include <QCoreApplication>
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
#include "platform/text/Message.h"
#include "table/PackageStore.h"
#include "table/SchemaVersion.h"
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

constexpr char kFileSchema[] =
    "CREATE TABLE [table]("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "nameitem VARCHAR(255),"
    "item TEXT,"
    "spisfiles TEXT,"
    "dele BOOLEAN NOT NULL DEFAULT TRUE,"
    // Last, so that storing a package as zeroblob() plus incremental writes never builds the
    // whole record in memory (SQLite only defers a trailing zeroblob).
    "file BLOB);";

// Part of every catalogue since schema version 1; one of an older Velmora that was not upgraded
// gets them in the transaction that first stores parts.
// Parts written before their article's post carry a negative mark instead of the article;
// package_marks then tells which mark holds an article's package, so that a post takes gigabytes
// of parts by writing one small row.
constexpr char kFileParts[] =
    "CREATE TABLE IF NOT EXISTS package_parts("
    "article INTEGER NOT NULL, part INTEGER NOT NULL, bytes BLOB NOT NULL,"
    "PRIMARY KEY(article, part));"
    "CREATE TABLE IF NOT EXISTS package_marks(article INTEGER PRIMARY KEY, mark INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS package_starts(article INTEGER NOT NULL, part INTEGER NOT NULL,"
    "entry INTEGER NOT NULL, place INTEGER NOT NULL, head INTEGER NOT NULL,"
    "PRIMARY KEY(article, part));"
    "DROP TRIGGER IF EXISTS package_parts_follow;"
    "CREATE TRIGGER package_parts_follow AFTER DELETE ON [table] BEGIN "
    "DELETE FROM package_parts WHERE article=old.id OR "
    "article=(SELECT mark FROM package_marks WHERE article=old.id);"
    "DELETE FROM package_starts WHERE article=old.id OR "
    "article=(SELECT mark FROM package_marks WHERE article=old.id);"
    "DELETE FROM package_marks WHERE article=old.id; END;";

// The same table on a server, made whole at once: a role given its rights afterwards has them on
// everything the catalogue will ever use. Every letter of a search is spelled as a class of its
// case forms, so the trigram indexes serve it whatever the database's locale.
constexpr char kServerSchema[] =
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
    "CREATE TABLE IF NOT EXISTS package_starts(article bigint NOT NULL, part bigint NOT NULL,"
    "entry bigint NOT NULL, place bigint NOT NULL, head bigint NOT NULL,"
    "PRIMARY KEY(article, part));"
    "CREATE OR REPLACE FUNCTION package_parts_follow() RETURNS trigger LANGUAGE plpgsql AS $$ "
    "BEGIN DELETE FROM package_parts WHERE article=OLD.id OR "
    "article=(SELECT mark FROM package_marks WHERE article=OLD.id); "
    "DELETE FROM package_starts WHERE article=OLD.id; "
    "DELETE FROM package_marks WHERE article=OLD.id; RETURN OLD; END $$;"
    "DROP TRIGGER IF EXISTS package_parts_follow ON \"table\";"
    "CREATE TRIGGER package_parts_follow AFTER DELETE ON \"table\" "
    "FOR EACH ROW EXECUTE FUNCTION package_parts_follow();";

// Tables of parts made after the catalogue get the rights that the table of articles (and its
// sequence) has given, so that rights given before still cover all a role needs.
constexpr char kServerPartsRights[] =
    "DO $$ DECLARE g record; BEGIN "
    "FOR g IN SELECT a.privilege_type, a.grantee, c.relkind FROM pg_class c, aclexplode("
    "coalesce(c.relacl, acldefault(CASE c.relkind WHEN 'S' THEN 's' ELSE 'r' END::\"char\", "
    "c.relowner))) a "
    "WHERE c.oid IN ('\"table\"'::regclass, pg_get_serial_sequence('\"table\"', 'id')::regclass) "
    "AND a.grantee<>(SELECT oid FROM pg_roles WHERE rolname=current_user) "
    "LOOP EXECUTE format("
    "CASE WHEN g.relkind='S' THEN 'GRANT %s ON SEQUENCE %s TO %s' "
    "ELSE 'GRANT %s ON %s, package_marks, package_starts TO %s' END, g.privilege_type, "
    "CASE WHEN g.relkind='S' THEN pg_get_serial_sequence('package_parts', 'id') "
    "ELSE 'package_parts' END, "
    "CASE WHEN g.grantee=0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(g.grantee)) END); "
    "END LOOP; END $$;";

std::string Translated(const char* text, std::initializer_list<std::string_view> arguments = {}) {
  return text::Message(QCoreApplication::translate("ArticleTable", text), arguments);
}

// The one row that says which version of the schema a server's catalogue holds. Every role that
// reaches the database may read it, whatever it may do with the articles.
constexpr char kServerVersionTable[] =
    "CREATE TABLE IF NOT EXISTS velmora_schema("
    "one boolean PRIMARY KEY DEFAULT true CHECK (one), version integer NOT NULL);"
    "GRANT SELECT ON velmora_schema TO PUBLIC;";

// Another session's write holds the table of articles until it commits; an upgrade waits that
// long at most, then gives up, changing nothing.
constexpr char kServerUpgradeWait[] = "SET LOCAL lock_timeout='10s';";

std::int64_t Number(db::Connection& connection, const std::string& sql) {
  const db::CursorPtr read = connection.Prepare(sql);
  return read->Step() ? read->Int(0) : 0;
}

std::string FileVersionRecord() {
  return "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
}

std::string ServerVersionRecord() {
  return std::string(kServerVersionTable) + "INSERT INTO velmora_schema(version) VALUES(" +
         std::to_string(kSchemaVersion) +
         ") ON CONFLICT (one) DO UPDATE SET version=excluded.version;";
}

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
  // A file is made by its path, which says for itself why it cannot be.
  std::string WhyCannotCreate(db::Connection&) const override { return {}; }
  void CreateCatalogue(db::Connection& connection) const override {
    connection.Execute(FileCatalogueSchema());
  }
  // Whoever writes a file may make its tables of parts when a package first needs them.
  std::string CompleteCatalogue(db::Connection&) const override { return {}; }
  std::string PartsSchema() const override { return kFileParts; }

  int SchemaVersion(db::Connection& connection) const override {
    return static_cast<int>(Number(connection, "PRAGMA user_version"));
  }
  bool MayChangeSchema(db::Connection& connection) const override { return !connection.ReadOnly(); }
  void UpgradeSchema(db::Connection& connection) const override {
    // The first catalogues have the index of the lists on dele alone.
    if (Number(connection, "SELECT count(*) FROM pragma_index_info('table_dele')") != 3) {
      connection.Execute(std::string("DROP INDEX IF EXISTS table_dele;") + kFileListIndex);
    }
    // Empty: the start-up care fills it a step at a time.
    if (!SearchIndexExists(connection)) CreateSearchIndex(connection);
    EnsurePartsTables(connection);
    connection.Execute(FileVersionRecord());
  }

  std::int64_t SequenceMark(db::Connection& connection) const override {
    const db::CursorPtr read =
        connection.TryPrepare("SELECT seq FROM sqlite_sequence WHERE name='table'");
    return read && read->Step() ? read->Int(0) : 0;
  }
  void MoveSequence(db::Connection& connection, std::int64_t mark) const override {
    for (const char* sql : {"INSERT INTO sqlite_sequence(name, seq) SELECT 'table', ?1 "
                            "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name='table')",
                            "UPDATE sqlite_sequence SET seq=max(seq, ?1) WHERE name='table'"}) {
      const db::CursorPtr move = connection.Prepare(sql);
      move->BindInt(1, mark);
      move->Run();
    }
  }
  std::string TextFromBytes() const override { return "CAST(? AS TEXT)"; }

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
  std::string WhyCannotCreate(db::Connection& connection) const override;
  void CreateCatalogue(db::Connection& connection) const override {
    connection.Execute(std::string(kServerSchema) + TitleOrderSchema() +
                       (HasLz4(connection) ? kQuickBodies : "") + kServerParts +
                       ServerVersionRecord());
  }
  std::string CompleteCatalogue(db::Connection& connection) const override;
  std::string PartsSchema() const override {
    return std::string(kServerParts) + kServerPartsRights;
  }
  std::int64_t SequenceMark(db::Connection& connection) const override {
    const db::CursorPtr read = connection.Prepare(
        "SELECT coalesce(pg_sequence_last_value(CAST(pg_get_serial_sequence("
        "'\"table\"', 'id') AS regclass)), 0)");
    return read->Step() ? read->Int(0) : 0;
  }
  void MoveSequence(db::Connection& connection, std::int64_t mark) const override {
    const db::CursorPtr move =
        connection.Prepare("SELECT setval(pg_get_serial_sequence('\"table\"', 'id'), ?)");
    move->BindInt(1, mark);
    move->Run();
  }
  std::string TextFromBytes() const override { return "convert_from(?, 'UTF8')"; }

  int SchemaVersion(db::Connection& connection) const override {
    if (Number(connection, "SELECT to_regclass('velmora_schema') IS NOT NULL") == 0) return 0;
    return static_cast<int>(
        Number(connection, "SELECT coalesce(max(version), 0) FROM velmora_schema"));
  }
  // Only an owner may add triggers to the table and grant what it adds.
  bool MayChangeSchema(db::Connection& connection) const override {
    return Number(connection,
                  "SELECT pg_has_role(relowner, 'USAGE') AND "
                  "has_schema_privilege(relnamespace, 'CREATE') FROM pg_class "
                  "WHERE oid=to_regclass('\"table\"')") != 0;
  }
  void UpgradeSchema(db::Connection& connection) const override {
    connection.Execute(kServerUpgradeWait);
    EnsurePartsTables(connection);
    connection.Execute(ServerVersionRecord());
  }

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

// Making the tables, their function and trigger needs CREATE on the schema; the search's
// extension, where the database has none yet, CREATE on the database (pg_trgm is trusted).
std::string ServerCatalogue::WhyCannotCreate(db::Connection& connection) const {
  if (std::string why = connection.ReadOnlyReason(); !why.empty()) return why;
  const db::CursorPtr rights = connection.Prepare(
      "SELECT current_user, current_schema(), "
      "coalesce(has_schema_privilege(current_schema(), 'CREATE'), false), "
      "EXISTS(SELECT 1 FROM pg_extension WHERE extname='pg_trgm'), "
      "EXISTS(SELECT 1 FROM pg_available_extensions WHERE name='pg_trgm'), "
      "has_database_privilege(current_database(), 'CREATE'), current_database()");
  if (!rights->Step()) return {};
  const auto text = [&rights](int column) {
    return rights->Value(column).toString().toStdString();
  };
  const std::string role = text(0);
  if (rights->Value(1).isNull()) {
    return Translated(
        QT_TRANSLATE_NOOP("ArticleTable",
                          "в пути поиска роли %1 (search_path) нет схемы, где создаются таблицы"),
        {role});
  }
  if (rights->Int(2) == 0) {
    return Translated(QT_TRANSLATE_NOOP("ArticleTable", "у роли %1 нет права CREATE на схему «%2»"),
                      {role, text(1)});
  }
  if (rights->Int(3) != 0) return {};
  if (rights->Int(4) == 0) {
    return Translated(QT_TRANSLATE_NOOP(
        "ArticleTable", "на сервере нет расширения pg_trgm (пакет postgresql-contrib)"));
  }
  if (rights->Int(5) == 0) {
    return Translated(
        QT_TRANSLATE_NOOP("ArticleTable",
                          "в базе данных «%2» нет расширения pg_trgm, а у роли %1 нет права "
                          "CREATE на эту базу данных, чтобы добавить его"),
        {role, text(6)});
  }
  return {};
}

// A catalogue made by an earlier Velmora got its tables of parts with its first large package. They
// are made when a role that may opens it; the grants given on the table of articles follow them.
std::string ServerCatalogue::CompleteCatalogue(db::Connection& connection) const {
  if (connection.HasTable(QStringLiteral("package_marks"))) return {};
  const db::CursorPtr rights = connection.Prepare(
      "SELECT current_user, current_schema(), "
      "coalesce(has_schema_privilege(current_schema(), 'CREATE'), false), "
      "has_table_privilege('\"table\"', 'TRIGGER')");
  if (!rights->Step()) return {};
  const auto text = [&rights](int column) {
    return rights->Value(column).toString().toStdString();
  };
  if (rights->Int(2) == 0 || rights->Int(3) == 0) {
    return Translated(
        QT_TRANSLATE_NOOP("ArticleTable",
                          "в нём нет таблиц для больших пакетов, а у роли %1 нет права %2, "
                          "чтобы создать их (их создаст владелец каталога, открыв его)"),
        {text(0),
         rights->Int(2) == 0
             ? Translated(QT_TRANSLATE_NOOP("ArticleTable", "CREATE на схему «%1»"), {text(1)})
             : Translated(QT_TRANSLATE_NOOP("ArticleTable", "TRIGGER на таблицу «table»"))});
  }
  db::Transaction transaction(connection);
  connection.Execute(PartsSchema());
  transaction.Commit();
  return {};
}

}  // namespace

const CatalogueDialect& DialectOf(const db::Connection& connection) {
  static const FileCatalogue file;
  static const ServerCatalogue server;
  if (connection.Can().sql == db::SqlDialect::PostgreSql) return server;
  return file;
}

std::string FileCatalogueSchema() {
  return std::string(kFileSchema) + kFileListIndex + FileTitleOrderSchema() + SearchIndexSchema() +
         kFileParts + FileVersionRecord();
}

}  // namespace velmora::table

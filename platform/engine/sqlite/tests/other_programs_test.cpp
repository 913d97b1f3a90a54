/*
 * Writes to a catalogue through bare SQLite and then reads it through the engine, to show that the
 * title order kept in the file does not depend on functions that only the engine registers.
 * PlainSqlite does the writing and checks the file; Query then lists the same rows.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/engine/Connection.h"
#include "platform/engine/Query.h"
#include "platform/engine/tests/CatalogueFile.h"
#include "table/ArticleTable.h"
#include "table/ListOrder.h"

namespace velmora::db {
namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// SQLite alone, as another program or an older Velmora opens a catalogue: none of this version's
// functions registered.
class PlainSqlite {
 public:
  explicit PlainSqlite(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    // Opened without the create flag, so a wrong path fails instead of making an empty database.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Taken over even after a failure, because SQLite usually hands out a handle then too, and it
    // must be closed.
    db_.reset(raw);
  }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
  }
  // The rows' first columns joined by commas.
  std::string Column(const std::string& sql) {
    std::string joined;
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_.get());
    while (sqlite3_step(raw) == SQLITE_ROW) {
      // Rows must not hold NULL in the first column, as the text pointer would be null.
      joined += (joined.empty() ? "" : ",") +
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
    }
    sqlite3_finalize(raw);
    return joined;
  }

 private:
  std::unique_ptr<sqlite3, Closer> db_;
};

TEST(OtherProgramsTest, ACatalogueWithTheTitleOrderStaysSoundWrittenBySqliteAlone) {
  const testing::CatalogueFile file;
  {
    PlainSqlite other(file.Path());
    // Ids run from 1 to 5. Жук becomes «Ёлка», Zebra leaves the live rows and еда is deleted,
    // which leaves three live titles.
    other.Exec(
        "INSERT INTO [table](nameitem) VALUES('Жук'), ('apple'), ('Ёж'), ('Zebra'), ('еда');"
        "UPDATE [table] SET nameitem='«Ёлка»' WHERE id=1;"
        "UPDATE [table] SET dele=false WHERE id=4;"
        "DELETE FROM [table] WHERE id=5;");
    // Also compares the indexes with the rows of the table.
    EXPECT_EQ(other.Column("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(other.Column("SELECT nameitem FROM [table] WHERE dele=true ORDER BY title_order, id"),
              "apple,Ёж,«Ёлка»");
  }
  Connection connection(file.Path());
  Query query(connection);
  query.SetSQL(table::LiveListStatement());
  // With true the order runs backwards: «Ёлка», last above, comes first.
  query.SetSort(table::SortTerms(connection, {table::SortField::Title, true}));
  query.Open();
  ASSERT_EQ(query.RecordCount(), 3);
  EXPECT_EQ(query.CellValue(0, 1).toString(), "«Ёлка»");
  EXPECT_EQ(query.CellValue(2, 1).toString(), "apple");
}

}  // namespace
}  // namespace velmora::db

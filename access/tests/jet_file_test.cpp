/*
 * Compares what JetFile and JetTable read from real Access files with what the mdb-export tool
 * prints for the same tables. The tool's CSV is parsed into rows of optional strings, and Read
 * puts each value of the reader into the tool's notation, so that the two can be compared cell by
 * cell in row order. The other tests cover the Jet version, the lookup of names, the refusal of
 * broken files and recognition by signature. The comparison needs mdb-export to be installed.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "access/JetFile.h"
#include "package/tests/TestTree.h"

namespace velmora::access {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = VELMORA_JET_FIXTURES;

// One exported value: nothing for NULL (an unquoted empty field).
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

// mdb-export's CSV: comma-separated, text in double quotes with quotes doubled, binary values
// in hexadecimal, one row a line (quoted values may span lines).
std::vector<Row> ParseCsv(const std::string& csv) {
  // Each round reads one value and stops on the separator after it. The line `7,"a""b",` gives 7,
  // then a"b, then NULL, because nothing stands between the last comma and the newline.
  std::vector<Row> rows;
  Row row;
  std::size_t i = 0;
  while (i < csv.size()) {
    Value value;
    if (csv[i] == '"') {
      std::string text;
      for (++i; i < csv.size(); ++i) {
        if (csv[i] == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
          text += '"';
          ++i;
        } else if (csv[i] == '"') {
          ++i;
          break;
        } else {
          text += csv[i];
        }
      }
      // An empty quoted field becomes an empty text, while an empty unquoted one stays NULL.
      value = text;
    } else {
      const std::size_t end = csv.find_first_of(",\n", i);
      // With no separator left `end` is npos, and substr then stops at the end of the text by
      // itself.
      const std::string text = csv.substr(i, end - i);
      if (!text.empty()) value = text;
      i = end == std::string::npos ? csv.size() : end;
    }
    row.push_back(value);
    // The end of the text closes a row too, so a last row without a newline is kept.
    if (i >= csv.size() || csv[i] == '\n') {
      rows.push_back(std::move(row));
      // A moved-from vector has no promised content, so it is emptied before the next row.
      row.clear();
    }
    ++i;
  }
  return rows;
}

std::string Run(const std::string& command) {
  // A stream from popen has to be closed with pclose, which also waits for the command to end.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  EXPECT_NE(pipe, nullptr) << command;
  std::string out;
  char buffer[65536];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    out.append(buffer, got);
  }
  return out;
}

std::vector<Row> Export(const fs::path& file, const std::string& table) {
  // -H leaves out the line of column names, so row 0 is the first row of data. The quotes keep a
  // name with spaces in one piece for the shell.
  return ParseCsv(Run("mdb-export -H -b hex '" + file.string() + "' '" + table + "'"));
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    // Where char is signed, a byte above 0x7F would be negative and index before the digits
    // without the cast; 0xCF has to give C and F.
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

// The value as mdb-export writes it; nothing for a column kind the reader leaves alone.
std::optional<Value> Read(JetTable& table, int column, std::size_t& pieces) {
  // The result has two levels: an outer nothing means the column is not compared, an inner nothing
  // is a NULL. A Boolean passes by the null test, so it comes out as 1 or 0.
  if (table.IsNull(column) && table.Columns()[column].kind != ColumnKind::Boolean) {
    return Value();
  }
  switch (table.Columns()[column].kind) {
    case ColumnKind::Integer:
      return std::to_string(table.Integer(column));
    case ColumnKind::Boolean:
      return std::string(table.Boolean(column) ? "1" : "0");
    case ColumnKind::Text:
    case ColumnKind::Memo:
      return table.Text(column);
    case ColumnKind::LongBinary: {
      std::string bytes;
      // `pieces` adds up over the entire table, while the size returned must match the bytes of
      // this one value.
      const std::uint64_t size = table.ReadLong(column, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 4096u);
        bytes.append(piece);
        ++pieces;
      });
      EXPECT_EQ(size, bytes.size());
      return Hex(bytes);
    }
    case ColumnKind::Other:
      break;
  }
  return std::nullopt;
}

struct Fixture {
  std::string file;
  std::string table;
  std::string codePage;
  std::vector<std::string> mustRead;  // columns whose kind the test relies on
};

class JetFileTest : public ::testing::Test {};

TEST_F(JetFileTest, EveryValueEqualsWhatMdbExportGives) {
  const std::vector<Fixture> fixtures = {
      {"nwind.mdb", "Employees", "CP1252", {"EmployeeID", "LastName", "Notes", "Photo"}},
      {"nwind.mdb", "Products", "CP1252", {"ProductName", "Discontinued"}},
      {"DateTestDatabase.mdb", "DateTest", "CP1251", {"IDCol", "LongTextCol", "ShortTextCol"}},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.file + " " + fixture.table);
    JetFile file(kFixtures / fixture.file, fixture.codePage);
    JetTable table(file, fixture.table);
    for (const std::string& name : fixture.mustRead) {
      // Find gives -1 for a column that is not there, so the test has to stop before the next line
      // uses it as an index.
      ASSERT_GE(table.Find(name), 0) << name;
      EXPECT_NE(table.Columns()[table.Find(name)].kind, ColumnKind::Other) << name;
    }
    const std::vector<Row> expected = Export(kFixtures / fixture.file, fixture.table);
    // A command that fails prints no rows and is caught here.
    ASSERT_FALSE(expected.empty());
    std::size_t rows = 0;
    std::size_t pieces = 0;
    std::size_t compared = 0;
    while (table.Next()) {
      // Checked before `expected[rows]` is used, so a reader that gives too many rows stops here.
      ASSERT_LT(rows, expected.size());
      ASSERT_EQ(expected[rows].size(), table.Columns().size());
      for (int column = 0; column < static_cast<int>(table.Columns().size()); ++column) {
        const auto value = Read(table, column, pieces);
        if (!value) continue;
        EXPECT_EQ(*value, expected[rows][column])
            << "row " << rows << ", column " << table.Columns()[column].name;
        ++compared;
      }
      ++rows;
    }
    EXPECT_EQ(rows, expected.size());
    EXPECT_EQ(rows, table.RowCount());
    // Catches a run that passed by skipping the columns it relies on: with 4 of them, 9 rows need
    // at least 36 compared values.
    EXPECT_GT(compared, rows * fixture.mustRead.size() - 1);
    if (fixture.table == "Employees") {
      // Each photo lies over several pages and comes in several pieces.
      EXPECT_GT(pieces, 2 * rows);
    }
  }
}

TEST_F(JetFileTest, JetVersionsAreTold) {
  EXPECT_EQ(JetFile(kFixtures / "nwind.mdb", "CP1252").Format(), "Jet 3");
  // Jet 3 keeps its text in a code page, so the one passed in matters for this file.
  EXPECT_FALSE(JetFile(kFixtures / "nwind.mdb", "CP1252").Unicode());
  EXPECT_EQ(JetFile(kFixtures / "DateTestDatabase.mdb", "CP1251").Format(), "Jet 4");
}

TEST_F(JetFileTest, ColumnsAreFoundWhateverTheirLetterCase) {
  JetFile file(kFixtures / "nwind.mdb", "CP1252");
  JetTable table(file, "employees");
  EXPECT_EQ(table.Find("lastname"), table.Find("LastName"));
  // Only the letter case is forgiven; a part of a name finds nothing.
  EXPECT_EQ(table.Find("Last"), -1);
}

TEST_F(JetFileTest, BadFilesAreRefusedNamingThemAndTheCause) {
  const testing::TempDir dir;
  testing::WriteFile(dir / "text.mdb", "not an Access file at all, just some text");
  const std::string whole = testing::ReadFile(kFixtures / "nwind.mdb");
  // The first 100 bytes still hold the signature, so this file is refused for its length and not
  // as a foreign one.
  testing::WriteFile(dir / "cut.mdb", whole.substr(0, 100));
  // Cut inside a page: libmdb itself would loop on the table list.
  testing::WriteFile(dir / "half.mdb", whole.substr(0, 1500000));
  struct Case {
    fs::path file;
    std::string table;
    std::string message;
  };
  // Each message is only a part of the text expected. For half.mdb, 1500000 bytes are 732 pages of
  // 2048 and 864 bytes over.
  const std::vector<Case> cases = {
      {dir / "missing.mdb", "table", "Файл «" + dir / "missing.mdb" + "» не найден"},
      {dir / "text.mdb", "table", "— не база Microsoft Access (Jet)"},
      {dir / "cut.mdb", "table", "повреждён: длина 100 байт не кратна странице (2048 байт)"},
      {dir / "half.mdb", "table", "повреждён: длина 1500000 байт не кратна странице"},
      {kFixtures / "nwind.mdb", "table", "нет таблицы «table»"},
  };
  for (const Case& c : cases) {
    try {
      // Both constructors stand inside the try, since a case may fail on opening the file or on
      // finding the table.
      JetFile file(c.file, "CP1252");
      JetTable table(file, c.table);
      ADD_FAILURE() << c.file << " was read";
    } catch (const AccessError& error) {
      EXPECT_NE(std::string(error.what()).find(c.file.string()), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST_F(JetFileTest, AccessFilesAreToldByTheirSignature) {
  const testing::TempDir dir;
  // The files share the .mdb ending, so only their content can tell them apart.
  testing::WriteFile(dir / "sqlite.mdb", "SQLite format 3");
  testing::WriteFile(dir / "short.mdb", "\x00\x01");
  EXPECT_TRUE(IsAccessFile(kFixtures / "nwind.mdb"));
  EXPECT_TRUE(IsAccessFile(kFixtures / "DateTestDatabase.mdb"));
  EXPECT_FALSE(IsAccessFile(dir / "sqlite.mdb"));
  EXPECT_FALSE(IsAccessFile(dir / "short.mdb"));
  // A file that is not there gives false and not an exception.
  EXPECT_FALSE(IsAccessFile(dir / "missing.mdb"));
}

}  // namespace
}  // namespace velmora::access

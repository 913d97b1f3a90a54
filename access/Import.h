#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "access/JetFile.h"
#include "package/NameConversion.h"
#include "platform/engine/Connection.h"

namespace velmora::access {

// The code page of the Windows version's 8-bit text unless another is chosen.
inline constexpr char kDefaultCodePage[] = "CP1251";

// One article as the Windows version kept it; text already UTF-8.
struct ArticleRow {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> text;
  std::optional<std::string> names;
  bool live = true;
};

// The rows of an article table, one at a time.
class ArticleSource {
 public:
  virtual ~ArticleSource() = default;
  virtual std::uint64_t RowCount() const = 0;
  // The largest id of all rows; asked before the first row, so that ids that are taken can be
  // given numbers no later row has.
  virtual std::int64_t LargestId() = 0;
  // Moves to the next row; false after the last.
  virtual bool Next(ArticleRow& row) = 0;
  // Hands on the current row's package in pieces; false when it has none.
  virtual bool Package(const std::function<void(std::string_view)>& piece) = 0;
};

// The table `table` of an Access file. Throws AccessError when a column is missing or of
// another type.
class AccessArticles : public ArticleSource {
 public:
  explicit AccessArticles(JetFile& file);
  std::uint64_t RowCount() const override { return table_.RowCount(); }
  std::int64_t LargestId() override;
  bool Next(ArticleRow& row) override;
  bool Package(const std::function<void(std::string_view)>& piece) override;
  // The lines of messages libmdb wrote about the file while its rows were read (each pass says
  // the same).
  std::uint64_t Diagnostics() const { return std::max(table_.Diagnostics(), idDiagnostics_); }

 private:
  int Require(std::string_view name, std::initializer_list<ColumnKind> kinds,
              std::string_view type) const;

  JetFile& file_;
  JetTable table_;
  int id_, title_, text_, package_, names_, live_;
  std::uint64_t idDiagnostics_ = 0;
};

// What an import did.
struct ImportReport {
  std::uint64_t articles = 0;
  std::uint64_t live = 0;
  std::uint64_t recycled = 0;
  std::uint64_t packages = 0;
  std::uint64_t packageBytes = 0;
  std::uint64_t unconvertedNames = 0;
  // Lines of messages the Access reader's library wrote about the file.
  std::uint64_t readerDiagnostics = 0;
  // New numbers, names kept byte for byte, packages kept as they were: one line each.
  std::vector<std::string> notes;
};

// The report for the user, one line each.
std::vector<std::string> ReportLines(const ImportReport& report);

// Rows done and rows in all; false stops the import, which then changes nothing.
using ImportProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// The user stopped the import.
class ImportCancelled : public std::runtime_error {
 public:
  ImportCancelled() : std::runtime_error("Перенос статей прерван: каталог не изменён") {}
};

// Adds every row of source to the catalogue as an article, in one transaction: an import that
// fails or is stopped leaves the catalogue as it was (a server's database without a catalogue
// gets one in the same transaction). A catalogue file of an older schema version is upgraded
// first, one newer than this Velmora refused (table::UpgradeBeforeWriting). A row whose text the
// catalogue cannot keep whole is refused (RequireWholeTexts). Packages pass through temporary
// files in `scratch`, their stored names converted to UTF-8 by `converter`.
ImportReport ImportArticles(db::Connection& catalogue, ArticleSource& source,
                            const package::NameConverter& converter,
                            const std::filesystem::path& scratch,
                            const ImportProgress& progress = {});

// Stores the package of `size` bytes read from fd as the article's package, in pieces, whatever
// its size.
void StorePackage(db::Connection& catalogue, std::int64_t id, int fd, std::uint64_t size);

// Imports the Access file `source` into `catalogue`, a file or a server's database, which is made
// when it does not exist (and then only appears once it is whole). Throws AccessError, or the
// catalogue's own errors.
ImportReport ImportAccessFile(const std::filesystem::path& source,
                              const std::filesystem::path& catalogue,
                              const std::string& codePage = kDefaultCodePage,
                              const ImportProgress& progress = {});

// The name the Access file `file` keeps once a catalogue takes its place: file.access.
std::filesystem::path KeptAccessFile(const std::filesystem::path& file);

// Brings the Access file `file` over in place: a new catalogue, filled from it, takes its name,
// and the Access file, never changed, is renamed KeptAccessFile(file). Throws, with everything
// as it was, when that name is taken or the import fails.
ImportReport ReplaceAccessCatalogue(const std::filesystem::path& file,
                                    const std::string& codePage = kDefaultCodePage,
                                    const ImportProgress& progress = {});

}  // namespace velmora::access

/*
 * Copies articles from an Access table into a catalogue, where a row goes in first and its package
 * follows under the id the row was given. AccessArticles turns the reader's columns into rows.
 * ImportArticles runs the whole pass in one transaction and hands each row to Importer, which
 * settles ids, binds texts and moves packages through temporary files. The source is a
 * forward-only stream, so the largest id is asked before the first row, and a row's package is
 * taken before the next row is asked for. ImportAccessFile picks the target (a server, an existing
 * file or a new one built under another name), and ReplaceAccessCatalogue adds the renames that
 * swap the result in.
 */
#include "access/Import.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "package/FileIo.h"
#include "package/UniqueFd.h"
#include "platform/engine/FileCare.h"
#include "platform/engine/Transaction.h"
#include "platform/text/Sizes.h"
#include "table/ArticleTable.h"
#include "table/CatalogueDialect.h"
#include "table/PackageStore.h"
#include "table/SchemaVersion.h"
#include "table/SearchIndex.h"

namespace velmora::access {
namespace fs = std::filesystem;
using db::Quoted;

namespace {

constexpr std::size_t kPiece = 1 << 20;
constexpr char kTable[] = "table";

// A file without a name in folder, gone whichever way the import ends.
package::UniqueFd ScratchFile(const fs::path& folder) {
  // mkstemp writes the chosen letters over the six X's in this buffer, so the string must be
  // writable, and the unlink below then uses the final name.
  std::string name = (folder / ".velmora-import-XXXXXX").string();
  package::UniqueFd fd(::mkstemp(name.data()));
  if (!fd.Valid()) {
    throw AccessError("Не удалось создать временный файл в папке " + Quoted(folder) + ": " +
                      package::ErrorText(errno));
  }
  ::unlink(name.c_str());
  return fd;
}

// A name that is no text in the code page, readable: bytes past ASCII as \xNN.
std::string Printable(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : name) {
    // char may be signed, and then 0xE0 would be negative, and the shift below would give an index
    // outside kDigits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x80) {
      text += c;
    } else {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xF];
    }
  }
  return text;
}

// The bytes as given: a QString would drop a leading byte order mark and replace what is not
// UTF-8. The insert makes them text again.
QVariant Bytes(const std::optional<std::string>& text) {
  if (!text) return {};
  return QByteArray(text->data(), static_cast<qsizetype>(text->size()));
}

// Writes rows and packages into the catalogue and keeps the tally for the report. It opens no
// transaction of its own: the caller holds one around its whole life, and it must be built before
// the source's first row is read, since it needs the largest id.
class Importer {
 public:
  Importer(db::Connection& catalogue, const package::NameConverter& converter, fs::path scratch,
           std::int64_t largestId)
      : catalogue_(catalogue),
        converter_(converter),
        scratch_(std::move(scratch)),
        taken_(catalogue.Prepare("SELECT 1 FROM [table] WHERE id=?")),
        insert_(catalogue.Prepare(InsertStatement(catalogue))),
        nextFree_(std::max({largestId, table::LargestIdEverGiven(catalogue)}) + 1) {}

  // The row must exist before its package is stored, and the package needs the id actually given,
  // which may differ from row.id.
  void Add(ArticleSource& source, const ArticleRow& row) {
    const std::int64_t id = Insert(row);
    ++report_.articles;
    ++(row.live ? report_.live : report_.recycled);
    if (id != row.id) {
      report_.notes.push_back("Статья " + std::to_string(row.id) + " получила номер " +
                              std::to_string(id) + ": номер " + std::to_string(row.id) +
                              " в каталоге уже занят.");
    }
    AddPackage(source, id);
  }

  ImportReport Report() const { return report_; }
  // Ids given after the import come after every id it took.
  void KeepLaterIdsAbove() { table::KeepIdsAbove(catalogue_, largestGiven_); }

 private:
  bool Taken(std::int64_t id) {
    taken_->Reset();
    taken_->BindInt(1, id);
    return taken_->Step();
  }

  // The text columns share the dialect's expression that turns bound bytes into text, used three
  // times. The parameters still count 1 to 5, in the order in which Insert binds them.
  static std::string InsertStatement(db::Connection& catalogue) {
    const std::string text = table::DialectOf(catalogue).TextFromBytes();
    return "INSERT INTO [table](id,nameitem,item,spisfiles,dele) VALUES(?," + text + "," + text +
           "," + text + ",?)";
  }

  std::int64_t Insert(const ArticleRow& row) {
    const QVariant title = Bytes(row.title);
    const QVariant text = Bytes(row.text);
    const QVariant names = Bytes(row.names);
    // This comes before an id is chosen, so a refused row takes no number and is reported under
    // the number it has in the source.
    table::RequireWholeTexts(catalogue_, row.id, title, text, names);
    // The lookup also sees rows inserted earlier in this import. If the source holds id 7 twice,
    // the first keeps 7 when it is free and the second gets the next free number. The increment
    // happens only when a replacement is needed.
    const std::int64_t id = Taken(row.id) ? nextFree_++ : row.id;
    insert_->Reset();
    insert_->BindInt(1, id);
    insert_->Bind(2, title);
    insert_->Bind(3, text);
    insert_->Bind(4, names);
    insert_->BindInt(5, row.live ? 1 : 0);
    insert_->Run();
    // The catalogue's later numbering is raised from this value at the end, so it must cover kept
    // ids as well as replacements.
    largestGiven_ = std::max(largestGiven_, id);
    return id;
  }

  // Spools the package to disk so that its size is known and it is never whole in memory here,
  // then converts the names into a second file. The first file stays intact as the fallback for a
  // package that cannot be parsed.
  void AddPackage(ArticleSource& source, std::int64_t id) {
    const package::UniqueFd stored = ScratchFile(scratch_);
    std::uint64_t size = 0;
    const bool has = source.Package([&](std::string_view piece) {
      if (!package::WriteAll(stored.Get(), piece)) {
        throw AccessError("Не удалось записать временный файл в папке " + Quoted(scratch_) + ": " +
                          package::ErrorText(errno));
      }
      size += piece.size();
    });
    // The scratch file was made before it was known whether the row has a package. It is simply
    // closed here, and no package is counted.
    if (!has) return;
    const package::UniqueFd converted = ScratchFile(scratch_);
    const package::ConvertedPackage result =
        package::ConvertPackageNames(stored.Get(), size, converted.Get(), converter_);
    // Counted before the branch, so a package kept unchanged is included in the total along with
    // the converted ones.
    ++report_.packages;
    // Damage inside a package does not stop the import. The original bytes are stored, with the
    // size counted while spooling, and whatever was written to the converted file is dropped.
    if (result.damage) {
      report_.notes.push_back("Пакет статьи " + std::to_string(id) + " не разобран (" +
                              *result.damage + "): он перенесён без изменений.");
      StorePackage(catalogue_, id, stored.Get(), size);
      report_.packageBytes += size;
      return;
    }
    for (const std::string& name : result.unconverted) {
      report_.notes.push_back("Статья " + std::to_string(id) + ": имя файла «" + Printable(name) +
                              "» в пакете не переводится из кодировки " + converter_.CodePage() +
                              " и оставлено как было.");
    }
    // Names that could not be converted are noted one by one, yet the converted package is still
    // the one stored, since its other names are now UTF-8.
    report_.unconvertedNames += result.unconverted.size();
    StorePackage(catalogue_, id, converted.Get(), result.size);
    report_.packageBytes += result.size;
  }

  db::Connection& catalogue_;
  const package::NameConverter& converter_;
  fs::path scratch_;
  db::CursorPtr taken_;
  db::CursorPtr insert_;
  std::int64_t nextFree_;
  std::int64_t largestGiven_ = 0;
  ImportReport report_;
};

// Builds the catalogue under a free name beside the target, so nothing appears under the final
// name until the import has succeeded. Any exception, a cancelled import included, removes the
// unfinished file and is passed on.
ImportReport ImportIntoNew(const fs::path& catalogue,
                           const std::function<ImportReport(db::Connection&)>& import) {
  const fs::path building = db::FreeNameBeside(catalogue, "import");
  try {
    table::CreateEmptyCatalogue(building);
    ImportReport report;
    {
      db::Connection connection(building);
      report = import(connection);
    }
    db::RenameIntoPlace(building, catalogue);
    return report;
  } catch (...) {
    db::RemoveDatabaseFile(building);
    throw;
  }
}

}  // namespace

// table_ must be initialised before the column positions, because Require looks them up in it.
// Members are initialised in the order of their declaration, so that order in the class matters.
AccessArticles::AccessArticles(JetFile& file)
    : file_(file),
      table_(file, kTable),
      id_(Require("id", {ColumnKind::Integer}, "число")),
      title_(Require("nameitem", {ColumnKind::Text, ColumnKind::Memo}, "текст")),
      text_(Require("item", {ColumnKind::Text, ColumnKind::Memo}, "текст")),
      package_(Require("file", {ColumnKind::LongBinary}, "поле объекта OLE")),
      names_(Require("spisfiles", {ColumnKind::Text, ColumnKind::Memo}, "текст")),
      live_(Require("dele", {ColumnKind::Boolean}, "логическое (Да/Нет)")) {}

// Checks a column once, up front, and returns its position, which the reading methods then use
// without searching again. A missing column and one of an unexpected type get different messages.
int AccessArticles::Require(std::string_view name, std::initializer_list<ColumnKind> kinds,
                            std::string_view type) const {
  const int column = table_.Find(name);
  const std::string where = "таблицы «table» файла " + Quoted(file_.File());
  if (column < 0) {
    throw AccessError("В таблице «table» файла " + Quoted(file_.File()) + " нет столбца «" +
                      std::string(name) + "»");
  }
  if (std::find(kinds.begin(), kinds.end(), table_.Columns()[column].kind) == kinds.end()) {
    throw AccessError("Столбец «" + std::string(name) + "» " + where + " другого типа: ожидается " +
                      std::string(type));
  }
  return column;
}

std::int64_t AccessArticles::LargestId() {
  // A pass of its own over the ids alone, so that no package is read twice.
  JetTable ids(file_, kTable, {"id"});
  std::int64_t largest = 0;
  while (ids.Next()) {
    // Empty ids are passed over here and refused later by Next. Since largest starts at 0, a table
    // without positive ids yields 0.
    if (!ids.IsNull(id_)) largest = std::max(largest, ids.Integer(id_));
  }
  // Taken now because ids and its reader are gone on return. This pass runs to the end of the
  // table, so a table cut short throws before the first article is inserted.
  idDiagnostics_ = ids.Diagnostics();
  return largest;
}

bool AccessArticles::Next(ArticleRow& row) {
  if (!table_.Next()) return false;
  if (table_.IsNull(id_)) {
    throw AccessError("В таблице «table» файла " + Quoted(file_.File()) +
                      " есть строка без номера (id)");
  }
  const auto text = [this](int column) {
    return table_.IsNull(column) ? std::nullopt : std::optional(table_.Text(column));
  };
  // The whole row is replaced, so nothing of the previous one lingers in the caller's object. The
  // package is left in the stream for Package, or for the next call of Next to skip.
  row = {table_.Integer(id_), text(title_), text(text_), text(names_), table_.Boolean(live_)};
  return true;
}

// Works once per row, because the long value is consumed from the stream as it is handed on. A
// value that is present but empty still returns true.
bool AccessArticles::Package(const std::function<void(std::string_view)>& piece) {
  if (table_.IsNull(package_)) return false;
  table_.ReadLong(package_, piece);
  return true;
}

// The totals come first and the notes last, in the order in which the rows were imported. The line
// about diagnostics can say that all rows were read, because a shortfall throws in JetTable::Next
// and no report is made.
std::vector<std::string> ReportLines(const ImportReport& report) {
  std::vector<std::string> lines = {
      "Перенесено статей: " + std::to_string(report.articles) + " (в каталоге " +
          std::to_string(report.live) + ", в корзине " + std::to_string(report.recycled) + ").",
      "Пакетов с файлами: " + std::to_string(report.packages) + ", всего " +
          text::HumanSize(report.packageBytes).toStdString() + " (" +
          std::to_string(report.packageBytes) + " байт).",
      "Имён файлов, не переведённых из кодировки: " + std::to_string(report.unconvertedNames) +
          "."};
  if (report.readerDiagnostics > 0) {
    lines.push_back("Библиотека чтения файлов Access сообщила о неполадках в файле (сообщений: " +
                    std::to_string(report.readerDiagnostics) +
                    "): он, возможно, повреждён. Все строки таблицы прочитаны; проверьте "
                    "перенесённые статьи.");
  }
  lines.insert(lines.end(), report.notes.begin(), report.notes.end());
  return lines;
}

ImportReport ImportArticles(db::Connection& catalogue, ArticleSource& source,
                            const package::NameConverter& converter, const fs::path& scratch,
                            const ImportProgress& progress) {
  // The upgrade comes before the import's transaction is opened, so it is not part of what a
  // failed import rolls back.
  table::UpgradeBeforeWriting(catalogue);
  db::Transaction transaction(catalogue);
  // A file is made by its path; a server's database gets its catalogue with the articles.
  if (!catalogue.Can().localFile && !table::HoldsCatalogue(catalogue)) {
    table::CreateCatalogueInTransaction(catalogue);
  }
  table::BulkInsertScope bulk(catalogue);
  // Arguments are evaluated before the constructor runs, so the pass over the ids ends before
  // anything is inserted. On an exception the importer and its cursors are destroyed first, then
  // the bulk scope, then the uncommitted transaction.
  Importer importer(catalogue, converter, scratch, source.LargestId());
  const std::uint64_t total = source.RowCount();
  std::uint64_t done = 0;
  // Asked once with no rows done, so a stop can take effect before the first row and the total is
  // known from the start.
  if (progress && !progress(done, total)) throw ImportCancelled();
  ArticleRow row;
  while (source.Next(row)) {
    importer.Add(source, row);
    ++done;
    // The total never falls below the rows done: if a source declared 10 rows and gave 11, the
    // last call would say 11 of 11.
    if (progress && !progress(done, std::max(done, total))) throw ImportCancelled();
  }
  // This belongs inside the transaction, so that the numbering and the rows it depends on are
  // committed together.
  importer.KeepLaterIdsAbove();
  bulk.Finish();
  transaction.Commit();
  return importer.Report();
}

void StorePackage(db::Connection& catalogue, std::int64_t id, int fd, std::uint64_t size) {
  package::FdSource source(fd, size);
  table::StorePackage(catalogue, id, source);
}

ImportReport ImportAccessFile(const fs::path& source, const fs::path& catalogue,
                              const std::string& codePage, const ImportProgress& progress) {
  std::error_code error;
  // equivalent compares the files themselves, so a link or another spelling of the same path is
  // caught as well. The exists test comes first because a new catalogue has nothing to compare.
  if (fs::exists(catalogue, error) && fs::equivalent(source, catalogue, error)) {
    throw AccessError("Файл Access " + Quoted(source) +
                      " не может быть и каталогом: переименуйте его (например, в " +
                      Quoted(source.string() + ".access") + ") и переносите из него");
  }
  if (fs::exists(catalogue, error) && IsAccessFile(catalogue)) {
    throw AccessError("Каталог " + Quoted(catalogue) +
                      " — файл Microsoft Access, а не каталог Velmora");
  }
  const package::NameConverter converter(codePage);
  // While the reader is waited for, the progress is asked again, so that a stop comes at once.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // Keeps the last counts reported through it, so the reader's waiting callback below can repeat
  // them although it knows nothing of rows. Without a progress function it answers true, which
  // means go on.
  const ImportProgress tracked = [&](std::uint64_t rowsDone, std::uint64_t rows) {
    done = rowsDone;
    total = rows;
    return !progress || progress(done, total);
  };
  // The callback refers to done, total and tracked, which are declared earlier and so outlive the
  // file and its readers.
  JetFile file(source, codePage, [&] {
    if (!tracked(done, total)) throw ImportCancelled();
  });
  AccessArticles articles(file);
  if (!db::Connection::FeaturesOf(catalogue).localFile) {
    // Packages wait in the temporary folder: nothing is written beside a server's address.
    db::Connection connection(catalogue);
    if (table::HoldsCatalogue(connection)) table::CompleteCatalogue(connection);
    return ImportArticles(connection, articles, converter, fs::temp_directory_path(), progress);
  }
  // Scratch files go into the catalogue's own folder. The path is made absolute first, because a
  // bare name such as cat.db has an empty parent path.
  const fs::path folder = fs::absolute(catalogue).parent_path();
  const auto run = [&](db::Connection& connection) {
    ImportReport report = ImportArticles(connection, articles, converter, folder, tracked);
    // Filled in here because ImportArticles sees only an ArticleSource, which has no such count.
    report.readerDiagnostics = articles.Diagnostics();
    return report;
  };
  // symlink_status does not follow links, so a link whose target is missing counts as existing and
  // is opened, not replaced by a new file.
  if (fs::exists(fs::symlink_status(catalogue, error))) {
    db::Connection connection(catalogue);
    return run(connection);
  }
  return ImportIntoNew(catalogue, run);
}

fs::path KeptAccessFile(const fs::path& file) {
  // The suffix is appended to the whole name, so base.mdb becomes base.mdb.access and keeps its
  // old extension.
  fs::path kept = file;
  kept += ".access";
  return kept;
}

ImportReport ReplaceAccessCatalogue(const fs::path& file, const std::string& codePage,
                                    const ImportProgress& progress) {
  const fs::path kept = KeptAccessFile(file);
  std::error_code error;
  // Checked before the import so that a long run is not wasted. The rename below refuses a taken
  // name once more, in case one appears meanwhile.
  if (fs::exists(fs::symlink_status(kept, error))) {
    throw AccessError("Файл " + Quoted(kept) + " уже есть, а под этим именем сохраняется " +
                      Quoted(file) + ": переименуйте или уберите его");
  }
  const fs::path built = db::FreeNameBeside(file, "import");
  // If this throws, the Access file still has its name, and ImportIntoNew has already removed what
  // it was building.
  const ImportReport report = ImportAccessFile(file, built, codePage, progress);
  if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved at once, since removing the database file makes system calls that may overwrite errno.
    const int cause = errno;
    db::RemoveDatabaseFile(built);
    throw AccessError("Не удалось переименовать " + Quoted(file) + " в " + Quoted(kept) + ": " +
                      std::generic_category().message(cause));
  }
  // Between the two renames nothing stands under the name file. If the second fails, the Access
  // file gets its name back before the built catalogue is removed.
  if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
    const int cause = errno;
    ::rename(kept.c_str(), file.c_str());
    db::RemoveDatabaseFile(built);
    throw AccessError("Не удалось записать каталог " + Quoted(file) + ": " +
                      std::generic_category().message(cause));
  }
  // Both renames changed entries of this one folder, so a single sync covers them.
  db::SyncFolder(fs::absolute(file).parent_path());
  return report;
}

}  // namespace velmora::access

/*
 * Reads tables of a database through libmdb and checks what it reports before any bytes are handed
 * on. MdbFile owns the libmdb handle; an MdbTable works on that same handle and must not outlive
 * its file. Next moves to a row, and the value methods then speak of that row. Views they return
 * point into the handle's page buffer and hold only until libmdb fills it again. What cannot be
 * read is thrown as Unreadable, naming the file.
 */
#include "access/reader/MdbFile.h"

#include <mdbtools.h>

#include <array>
#include <cstring>

#include "access/reader/Unreadable.h"

namespace velmora::access::reader {
namespace fs = std::filesystem;

namespace {

// A long value starts with its length (flags in the two high bits) and where its pages are.
constexpr std::uint32_t kLongLengthMask = 0x3FFFFFFF;
// Marks a value that follows its header in the row itself: a first word of 0x80000010 is an inline
// value of 16 bytes.
constexpr std::uint32_t kInlineFlag = 0x80000000;

std::string Quoted(const fs::path& path) {
  return "«" + path.string() + "»";
}

// Types without a case of their own become Other; such columns are still listed, so column numbers
// match the table's.
ColumnKind KindOf(int type) {
  switch (type) {
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
      return ColumnKind::Integer;
    case MDB_BOOL:
      return ColumnKind::Boolean;
    case MDB_TEXT:
      return ColumnKind::Text;
    case MDB_MEMO:
      return ColumnKind::Memo;
    case MDB_OLE:
      return ColumnKind::LongBinary;
    default:
      return ColumnKind::Other;
  }
}

// Meant for the types KindOf calls Integer; the default stands for MDB_LONGINT.
std::size_t Width(int type) {
  switch (type) {
    case MDB_BYTE:
      return 1;
    case MDB_INT:
      return 2;
    default:
      return 4;
  }
}

}  // namespace

struct MdbFile::Handle {
  struct Closer {
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
  };
  std::unique_ptr<MdbHandle, Closer> mdb;
};

// handle_ is complete before the body runs, so a throw below still closes what mdb_open opened.
MdbFile::MdbFile(const fs::path& file) : file_(file), handle_(std::make_unique<Handle>()) {
  handle_->mdb.reset(mdb_open(file_.c_str(), MDB_NOFLAGS));
  if (!handle_->mdb) {
    throw Unreadable("Файл " + Quoted(file_) + " не читается как база Microsoft Access: " +
                     "заголовок повреждён или формат не поддерживается");
  }
  // Reading the catalog here makes a damaged table list fail on opening, before any table is asked
  // for.
  if (mdb_read_catalog(handle_->mdb.get(), MDB_TABLE) == nullptr) {
    throw Unreadable("Файл " + Quoted(file_) + " повреждён: список таблиц не читается");
  }
}

// Defaulted here, where Handle is a complete type, as unique_ptr needs to delete it.
MdbFile::~MdbFile() = default;

std::uint32_t MdbFile::Version() const {
  return handle_->mdb->f->jet_version;
}

// Every version other than Jet 3 counts as Unicode.
bool MdbFile::Unicode() const {
  return Version() != MDB_VER_JET3;
}

struct MdbTable::Def {
  struct Freer {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
  };
  std::unique_ptr<MdbTableDef, Freer> table;
  // Borrowed from table, which frees them; the index is the column number used throughout.
  std::vector<MdbColumn*> columns;
  // Where libmdb copies one page of a long value.
  std::array<unsigned char, MDB_PGSIZE> page{};
};

MdbTable::MdbTable(MdbFile& file, const std::string& name)
    : file_(file), def_(std::make_unique<Def>()) {
  // libmdb takes the name as a writable char pointer, hence the copy.
  std::string mutableName = name;
  def_->table.reset(
      mdb_read_table_by_name(file_.handle_->mdb.get(), mutableName.data(), MDB_TABLE));
  if (!def_->table) {
    throw Unreadable("В файле " + Quoted(file_.File()) + " нет таблицы «" + name + "»");
  }
  const GPtrArray* columns = mdb_read_columns(def_->table.get());
  if (columns == nullptr) {
    throw Unreadable("Файл " + Quoted(file_.File()) + " повреждён: столбцы таблицы «" + name +
                     "» не читаются");
  }
  // def_->columns and columns_ are filled in step, so one index serves both; Damaged relies on it
  // for the column's name.
  for (guint i = 0; i < columns->len; ++i) {
    auto* column = static_cast<MdbColumn*>(g_ptr_array_index(columns, i));
    def_->columns.push_back(column);
    columns_.push_back({column->name, KindOf(column->col_type)});
  }
  // Puts the table before its first row, where the first Next begins.
  mdb_rewind_table(def_->table.get());
}

MdbTable::~MdbTable() = default;

std::uint64_t MdbTable::RowCount() const {
  return def_->table->num_rows;
}

bool MdbTable::Next() {
  return mdb_fetch_row(def_->table.get()) != 0;
}

// A length of 0 is all there is to go by, so an empty text counts as null as well. For a Yes/No
// column the same test means Yes, so ask Boolean there.
bool MdbTable::IsNull(int column) const {
  return def_->columns.at(column)->cur_value_len == 0;
}

// Every value taken from the row's page passes here, since position and length come from the file.
// With a page of 4096 bytes, a start of 4090 and a length of 6 pass, and a length of 7 is refused.
std::string_view MdbTable::OnPage(int column, std::size_t atLeast) const {
  const MdbColumn* col = def_->columns.at(column);
  const MdbHandle* mdb = file_.handle_->mdb.get();
  const auto pageSize = static_cast<std::size_t>(mdb->fmt->pg_size);
  // The order matters: signs are tested before the casts to unsigned, and the start is held to the
  // page size before it is subtracted, so the difference cannot wrap.
  const bool inside = col->cur_value_start >= 0 && col->cur_value_len >= 0 &&
                      static_cast<std::size_t>(col->cur_value_len) >= atLeast &&
                      pageSize <= sizeof mdb->pg_buf &&
                      static_cast<std::size_t>(col->cur_value_start) <= pageSize &&
                      static_cast<std::size_t>(col->cur_value_len) <=
                          pageSize - static_cast<std::size_t>(col->cur_value_start);
  if (!inside) Damaged(column, "значение выходит за границы своей страницы");
  return {reinterpret_cast<const char*>(mdb->pg_buf) + col->cur_value_start,
          static_cast<std::size_t>(col->cur_value_len)};
}

std::int64_t MdbTable::Integer(int column) const {
  const int type = def_->columns.at(column)->col_type;
  // libmdb's readers take the page without const.
  auto* bytes =
      reinterpret_cast<unsigned char*>(const_cast<char*>(OnPage(column, Width(type)).data()));
  // A byte is unsigned, 0 to 255; the wider types are signed. The casts narrow first, so the bytes
  // FF FF give -1 however libmdb widened them.
  switch (type) {
    case MDB_BYTE:
      return bytes[0];
    case MDB_INT:
      return static_cast<std::int16_t>(mdb_get_int16(bytes, 0));
    default:
      return static_cast<std::int32_t>(mdb_get_int32(bytes, 0));
  }
}

bool MdbTable::Boolean(int column) const {
  // libmdb keeps a Yes/No value, stored in the null mask, as "is null": 0 means Yes.
  return def_->columns.at(column)->cur_value_len == 0;
}

// Asks for no least length, so an empty value gives an empty view.
std::string_view MdbTable::Bytes(int column) const {
  return OnPage(column, 0);
}

// The mask drops the flags: 0x80000010 declares 16 bytes. The value must hold a whole header, so a
// null one is refused as damaged; test IsNull first.
std::uint32_t MdbTable::DeclaredLength(int column) const {
  std::array<unsigned char, MDB_MEMO_OVERHEAD> header{};
  std::memcpy(header.data(), OnPage(column, MDB_MEMO_OVERHEAD).data(), header.size());
  return static_cast<std::uint32_t>(mdb_get_int32(header.data(), 0)) & kLongLengthMask;
}

// Hands the value over piece by piece and returns its length; a null value gives 0 without a call.
// Damage may show only after some pieces are out, so the caller must not take them as whole until
// this returns.
std::uint64_t MdbTable::ReadLong(int column, const std::function<void(std::string_view)>& piece) {
  MdbColumn* col = def_->columns.at(column);
  if (col->cur_value_len == 0) return 0;
  MdbHandle* mdb = file_.handle_->mdb.get();
  // The same header goes to each libmdb call below; a copy does not depend on what the page buffer
  // holds by then.
  std::array<unsigned char, MDB_MEMO_OVERHEAD> header{};
  std::memcpy(header.data(), OnPage(column, MDB_MEMO_OVERHEAD).data(), header.size());
  const std::uint32_t declared = DeclaredLength(column);
  // An inline value must fill exactly what its header declares, and this is settled before libmdb
  // copies by that length. OnPage has shown the value to be no shorter than the header, so the
  // subtraction cannot wrap.
  if ((static_cast<std::uint32_t>(mdb_get_int32(header.data(), 0)) & kInlineFlag) != 0 &&
      static_cast<std::uint32_t>(col->cur_value_len) - MDB_MEMO_OVERHEAD != declared) {
    Damaged(column, "длина значения не совпадает с заголовком");
  }
  // libmdb copies each page into the column's bound buffer; bound only while reading, so that
  // fetching rows converts nothing.
  struct Unbind {
    // A destructor does this so that the binding also ends when piece or Damaged throws; bind_ptr
    // would otherwise outlive the read.
    MdbColumn* col;
    ~Unbind() { col->bind_ptr = nullptr; }
  } unbind{col};
  col->bind_ptr = def_->page.data();
  std::uint64_t total = 0;
  std::size_t got = mdb_ole_read(mdb, col, header.data(), def_->page.size());
  while (got > 0) {
    total += got;
    // Tested before the piece is handed on, so the caller gets no more than declared. It also ends
    // a chain of pages that loops, because total grows each round: with 5000 declared, pieces of
    // 4000 and 1000 pass, and a further 200 stops the loop at 5200.
    if (got > def_->page.size() || total > declared) break;
    piece(std::string_view(reinterpret_cast<const char*>(def_->page.data()), got));
    got = mdb_ole_read_next(mdb, col, header.data());
  }
  // Catches both a chain that ends early and one stopped above for running over.
  if (total != declared) {
    Damaged(column, "страницы значения дают " + std::to_string(total) + " байт вместо " +
                        std::to_string(declared));
  }
  return total;
}

void MdbTable::Damaged(int column, const std::string& what) const {
  throw Unreadable("Файл " + Quoted(file_.File()) + " повреждён: значение столбца «" +
                   columns_.at(column).name + "» таблицы «" + def_->table->name + "»: " + what);
}

}  // namespace velmora::access::reader

/*
 * Reads tables of an Access file through libmdb and turns their text into UTF-8. JetFile checks
 * the signature, length and code page up front; JetTable then steps through rows, and its
 * accessors decode the current row's values. Integers and short text come straight from the
 * handle's one page buffer, so a value must be read before the next fetch, and tables of the same
 * JetFile must not be read in turns. Memos and OLE values go through ReadLong, which follows their
 * pages and checks the declared length. A JetFile must outlive its tables.
 */
#include "access/JetFile.h"

#include <iconv.h>
#include <mdbtools.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/text/Utf8.h"

namespace velmora::access {
namespace fs = std::filesystem;

namespace {

// Both signatures are 15 bytes long, so IsAccessFile can compare either with the same bytes; a
// signature of another length would need its own read.
constexpr std::string_view kJetSignature = "Standard Jet DB";
constexpr std::string_view kAceSignature = "Standard ACE DB";
constexpr std::size_t kSignatureOffset = 4;
constexpr std::streamoff kVersionOffset = 0x14;
constexpr std::uintmax_t kJet3PageSize = 2048;
constexpr std::uintmax_t kJet4PageSize = 4096;
// A long value starts with its length (flags in the two high bits) and where its pages are.
constexpr std::uint32_t kLongLengthMask = 0x3FFFFFFF;
// Set when the data follows the header in the row itself instead of lying on other pages.
constexpr std::uint32_t kInlineFlag = 0x80000000;

std::string Quoted(const fs::path& path) {
  return "«" + path.string() + "»";
}

// A type added to Integer here also needs a case in JetTable::Integer, whose default reads 32
// bits. Types that fall to Other match none of the kinds the article import accepts.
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

constexpr char32_t kReplacement = 0xFFFD;

// Jet 4 text: UTF-16LE, or after the mark FF FE "compressed": runs of one byte per character
// (high byte zero) and of two, each zero byte switching between them.
std::u16string Utf16Units(std::string_view raw) {
  std::u16string units;
  const auto byte = [&raw](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
  if (raw.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    bool compressed = true;
    // The bytes FF FE 41 42 00 16 04 00 43 give 0041 0042 0416 0043: two single bytes, a zero that
    // switches to pairs, the pair 16 04 with its low byte first, a zero that switches back, and
    // one more single byte. A lone byte at the end of a two-byte run is dropped.
    for (std::size_t i = 2; i < raw.size();) {
      if (byte(i) == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        units += static_cast<char16_t>(byte(i++));
      } else if (i + 1 < raw.size()) {
        units += static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
        i += 2;
      } else {
        break;
      }
    }
    return units;
  }
  // Stopping at i + 1 drops an odd last byte instead of reading past the end.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    units += static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
  }
  return units;
}

std::string FromJet4(std::string_view raw) {
  const std::u16string units = Utf16Units(raw);
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A surrogate pair joins into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A half without its partner becomes U+FFFD, as UTF-8 cannot carry it.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      text::AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      text::AppendUtf8(out, kReplacement);
    } else {
      text::AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string FromCodePage(std::string_view raw, const std::string& codePage) {
  const iconv_t cd = iconv_open("UTF-8", codePage.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw AccessError("неизвестная кодировка «" + codePage + "»");
  }
  std::string out;
  std::array<char, 4096> buffer{};
  char* in = const_cast<char*>(raw.data());
  std::size_t inLeft = raw.size();
  // iconv advances in and inLeft itself, so a full buffer (E2BIG) just means another turn with the
  // rest. CP1251 Cyrillic doubles in size, so 4096 bytes of output hold 2048 letters. What was
  // converted before an error is appended first, which keeps the replacement mark in its place.
  while (inLeft > 0) {
    char* at = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &at, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    // On such an error iconv stops at the offending byte without consuming it; stepping over it by
    // hand is what lets the loop end.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte without a character in the code page.
      text::AppendUtf8(out, kReplacement);
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

// libmdb follows page numbers without bounds and may loop on a file cut short, so a length that
// is no whole number of pages is refused first.
void CheckPages(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char version = 0;
  in.seekg(kVersionOffset);
  in.get(version);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  const std::uintmax_t page = version == MDB_VER_JET3 ? kJet3PageSize : kJet4PageSize;
  // Size 0 needs its own test, since 0 is a multiple of any page. A file too short to hold the
  // version byte fails through the stream state. 10240 bytes pass as five Jet 3 pages but are
  // refused for Jet 4, being two and a half.
  if (!in || error || size % page != 0 || size == 0) {
    throw AccessError("Файл " + Quoted(file) + " повреждён: длина " + std::to_string(size) +
                      " байт не кратна странице (" + std::to_string(page) + " байт)");
  }
}

}  // namespace

bool IsAccessFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, kSignatureOffset + kJetSignature.size()> head{};
  // A file that cannot be opened or is shorter than these 19 bytes counts as no Access file,
  // without an error.
  if (!in.read(head.data(), head.size())) return false;
  const std::string_view signature(head.data() + kSignatureOffset, kJetSignature.size());
  return signature == kJetSignature || signature == kAceSignature;
}

struct JetFile::Handle {
  struct Closer {
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
  };
  std::unique_ptr<MdbHandle, Closer> mdb;
};

// The order matters: the signature and the length are checked before libmdb gets the file, and the
// table list is read last because JetTable looks its table up in it.
JetFile::JetFile(fs::path file, std::string codePage)
    : file_(std::move(file)), codePage_(std::move(codePage)), handle_(std::make_unique<Handle>()) {
  std::error_code error;
  if (!fs::exists(file_, error)) throw AccessError("Файл " + Quoted(file_) + " не найден");
  if (!fs::is_regular_file(file_, error)) throw AccessError(Quoted(file_) + " — не файл");
  if (!IsAccessFile(file_)) {
    throw AccessError("Файл " + Quoted(file_) + " — не база Microsoft Access (Jet)");
  }
  CheckPages(file_);
  handle_->mdb.reset(mdb_open(file_.c_str(), MDB_NOFLAGS));
  if (!handle_->mdb) {
    throw AccessError("Файл " + Quoted(file_) + " не читается как база Microsoft Access: " +
                      "заголовок повреждён или формат не поддерживается");
  }
  // Opens a converter just to test the name, so that a wrong code page fails here and not at the
  // first text. Later formats ignore the code page, so it goes unchecked for them.
  if (!Unicode()) {
    const iconv_t cd = iconv_open("UTF-8", codePage_.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      throw AccessError("неизвестная кодировка «" + codePage_ + "»");
    }
    iconv_close(cd);
  }
  if (mdb_read_catalog(handle_->mdb.get(), MDB_TABLE) == nullptr) {
    throw AccessError("Файл " + Quoted(file_) + " повреждён: список таблиц не читается");
  }
}

// Defined here because destroying the unique_ptr needs the complete Handle, which the header
// merely declares.
JetFile::~JetFile() = default;

bool JetFile::Unicode() const {
  return handle_->mdb->f->jet_version != MDB_VER_JET3;
}

std::string JetFile::Format() const {
  switch (handle_->mdb->f->jet_version) {
    case MDB_VER_JET3:
      return "Jet 3";
    case MDB_VER_JET4:
      return "Jet 4";
    default:
      return "Access 2007 или новее";
  }
}

struct JetTable::Def {
  struct Freer {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
  };
  std::unique_ptr<MdbTableDef, Freer> table;
  // Points into the table definition, which owns the columns; the pointers are valid as long as
  // table is.
  std::vector<MdbColumn*> columns;
  // Where libmdb copies one page of a long value.
  std::array<unsigned char, MDB_PGSIZE> page{};
};

JetTable::JetTable(JetFile& file, const std::string& name)
    : file_(file), def_(std::make_unique<Def>()) {
  std::string mutableName = name;
  def_->table.reset(
      mdb_read_table_by_name(file_.handle_->mdb.get(), mutableName.data(), MDB_TABLE));
  if (!def_->table) {
    throw AccessError("В файле " + Quoted(file_.File()) + " нет таблицы «" + name + "»");
  }
  const GPtrArray* columns = mdb_read_columns(def_->table.get());
  if (columns == nullptr) {
    throw AccessError("Файл " + Quoted(file_.File()) + " повреждён: столбцы таблицы «" + name +
                      "» не читаются");
  }
  // Both vectors are filled in step, so a position returned by Find serves for columns_ and
  // def_->columns alike.
  for (guint i = 0; i < columns->len; ++i) {
    auto* column = static_cast<MdbColumn*>(g_ptr_array_index(columns, i));
    def_->columns.push_back(column);
    columns_.push_back({column->name, KindOf(column->col_type)});
  }
  mdb_rewind_table(def_->table.get());
}

JetTable::~JetTable() = default;

int JetTable::Find(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const std::string& candidate = columns_[i].name;
    // The sizes are compared first because strncasecmp looks at name.size() characters at most:
    // without that test "id" would match a column called "identity". Case is folded for ASCII
    // letters alone.
    if (candidate.size() == name.size() &&
        g_ascii_strncasecmp(candidate.c_str(), std::string(name).c_str(), name.size()) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::uint64_t JetTable::RowCount() const {
  return def_->table->num_rows;
}

// Counts the rows fetched so that an early end shows: if the table declares 120 rows and the fetch
// stops after 75, it throws instead of reporting the end.
bool JetTable::Next() {
  if (mdb_fetch_row(def_->table.get()) != 0) {
    ++rowsRead_;
    return true;
  }
  // libmdb ends the table quietly at a page it cannot read.
  if (rowsRead_ < RowCount()) {
    throw AccessError("Файл " + Quoted(file_.File()) + " повреждён: из таблицы «" +
                      def_->table->name + "» прочитано строк " + std::to_string(rowsRead_) +
                      " из " + std::to_string(RowCount()));
  }
  return false;
}

void JetTable::Rewind() {
  mdb_rewind_table(def_->table.get());
  // Without this reset a second pass would start from the first one's count, and the test for
  // missing rows in Next could no longer fail.
  rowsRead_ = 0;
}

// Not meant for Yes/No columns, where a length of 0 stands for Yes; Boolean reads those.
bool JetTable::IsNull(int column) const {
  return def_->columns.at(column)->cur_value_len == 0;
}

// Does not look for null: the caller asks IsNull first, since a null value has no bytes of its own
// to read.
std::int64_t JetTable::Integer(int column) const {
  const MdbColumn* col = def_->columns.at(column);
  unsigned char* page = file_.handle_->mdb->pg_buf;
  switch (col->col_type) {
    case MDB_BYTE:
      return mdb_get_byte(page, col->cur_value_start);
    case MDB_INT:
      // The cast restores the sign: the bytes FF FF are read as 65535 and become -1. A Byte column
      // has no sign and stays within 0 to 255.
      return static_cast<std::int16_t>(mdb_get_int16(page, col->cur_value_start));
    default:
      return static_cast<std::int32_t>(mdb_get_int32(page, col->cur_value_start));
  }
}

bool JetTable::Boolean(int column) const {
  // libmdb keeps a Yes/No value, stored in the null mask, as "is null": 0 means Yes.
  return def_->columns.at(column)->cur_value_len == 0;
}

std::string JetTable::Text(int column) {
  const MdbColumn* col = def_->columns.at(column);
  std::string raw;
  if (col->col_type == MDB_MEMO) {
    ReadLong(column, [&raw](std::string_view piece) { raw.append(piece); });
  } else if (col->cur_value_len > 0) {
    raw.assign(reinterpret_cast<const char*>(file_.handle_->mdb->pg_buf) + col->cur_value_start,
               static_cast<std::size_t>(col->cur_value_len));
  }
  return file_.Unicode() ? FromJet4(raw) : FromCodePage(raw, file_.codePage_);
}

std::uint64_t JetTable::ReadLong(int column, const std::function<void(std::string_view)>& piece) {
  MdbColumn* col = def_->columns.at(column);
  if (col->cur_value_len == 0) return 0;
  if (col->cur_value_len < MDB_MEMO_OVERHEAD) Damaged(column, "значение короче своего заголовка");
  MdbHandle* mdb = file_.handle_->mdb.get();
  // The header is copied out because it is passed to each libmdb read below and should not depend
  // on what the page buffer holds by then.
  std::array<unsigned char, MDB_MEMO_OVERHEAD> header{};
  std::memcpy(header.data(), mdb->pg_buf + col->cur_value_start, header.size());
  const auto declared =
      static_cast<std::uint32_t>(mdb_get_int32(header.data(), 0)) & kLongLengthMask;
  // An inline value must fill its field exactly: a field of 32 bytes less the 12-byte header has
  // to declare 20. The length test above keeps this subtraction from wrapping.
  if ((static_cast<std::uint32_t>(mdb_get_int32(header.data(), 0)) & kInlineFlag) != 0 &&
      static_cast<std::uint32_t>(col->cur_value_len) - MDB_MEMO_OVERHEAD != declared) {
    Damaged(column, "длина значения не совпадает с заголовком");
  }
  // libmdb copies each page into the column's bound buffer; bound only while reading, so that
  // fetching rows converts nothing.
  struct Unbind {
    MdbColumn* col;
    // A destructor does this so that the buffer is unbound even when piece or Damaged throws.
    ~Unbind() { col->bind_ptr = nullptr; }
  } unbind{col};
  col->bind_ptr = def_->page.data();
  std::uint64_t total = 0;
  std::size_t got = mdb_ole_read(mdb, col, header.data(), def_->page.size());
  while (got > 0) {
    total += got;
    // Leaving before the piece is handed on means the receiver never gets more than the declared
    // length, and a chain of pages that loops comes to an end.
    if (total > declared) break;
    piece(std::string_view(reinterpret_cast<const char*>(def_->page.data()), got));
    got = mdb_ole_read_next(mdb, col, header.data());
  }
  // By now the pieces have been delivered, so a receiver has to discard them when this throws.
  // During an import the exception ends the run before the package is stored.
  if (total != declared) {
    Damaged(column, "страницы значения дают " + std::to_string(total) + " байт вместо " +
                        std::to_string(declared));
  }
  return total;
}

void JetTable::Damaged(int column, const std::string& what) const {
  throw AccessError("Файл " + Quoted(file_.File()) + " повреждён: значение столбца «" +
                    columns_.at(column).name + "» таблицы «" + def_->table->name + "»: " + what);
}

}  // namespace velmora::access

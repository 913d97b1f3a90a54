/*
 * Checks that a file looks like an Access database and turns the frames sent by a reader process
 * into typed rows. JetFile makes the cheap checks itself and starts a process only to learn the
 * version, while each JetTable runs a reader of its own. The stream goes one way: a file frame, a
 * table header, then for each row its short values, its memos and its long binary values, and at
 * the end a count of rows. So whatever the caller leaves unread must be drained before the next
 * row. Declared counts and sizes are compared with what arrives, and a mismatch ends the reading.
 */
#include "access/JetFile.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

namespace velmora::access {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJetSignature = "Standard Jet DB";
// Must be as long as the Jet signature, 15 characters, because IsAccessFile cuts out one piece of
// that length and compares it with both.
constexpr std::string_view kAceSignature = "Standard ACE DB";
constexpr std::size_t kSignatureOffset = 4;
constexpr std::streamoff kVersionOffset = 0x14;
constexpr std::uint32_t kJet3 = 0;
constexpr std::uint32_t kJet4 = 1;
constexpr std::uintmax_t kJet3PageSize = 2048;
constexpr std::uintmax_t kJet4PageSize = 4096;
// UTF-8 takes at most three bytes for each byte of Jet text.
constexpr std::uint64_t kUtf8Growth = 3;

std::string Quoted(const fs::path& path) {
  return "«" + path.string() + "»";
}

// Only A to Z are folded, without regard to the locale. Bytes of other UTF-8 letters pass
// unchanged, so those letters must match in case too.
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// libmdb follows page numbers without bounds and may loop on a file cut short, so a length that
// is no whole number of pages is refused first. Returns the size.
std::uint64_t CheckPages(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char version = 0;
  in.seekg(kVersionOffset);
  in.get(version);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  // Any version but Jet 3 is measured in 4096-byte pages. A length of 10240 is five Jet 3 pages
  // and passes, but leaves 2048 over for a later version and is refused.
  const std::uintmax_t page = version == kJet3 ? kJet3PageSize : kJet4PageSize;
  // The stream test also catches a file that holds the signature but ends before the version byte:
  // the signature needs 19 bytes, the version byte is the 21st.
  if (!in || error || size % page != 0 || size == 0) {
    throw AccessError("Файл " + Quoted(file) + " повреждён: длина " + std::to_string(size) +
                      " байт не кратна странице (" + std::to_string(page) + " байт)");
  }
  return size;
}

}  // namespace

bool IsAccessFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, kSignatureOffset + kJetSignature.size()> head{};
  // A file that cannot be opened or is shorter than the 19 bytes needed is reported as no Access
  // file, not as an error.
  if (!in.read(head.data(), head.size())) return false;
  const std::string_view signature(head.data() + kSignatureOffset, kJetSignature.size());
  return signature == kJetSignature || signature == kAceSignature;
}

// The checks go from general to particular, so the message names the first thing wrong. CheckPages
// comes last because the version byte means something only once the signature is known.
JetFile::JetFile(fs::path file, std::string codePage, Waiting waiting)
    : file_(std::move(file)), codePage_(std::move(codePage)), waiting_(std::move(waiting)) {
  std::error_code error;
  if (!fs::exists(file_, error)) throw AccessError("Файл " + Quoted(file_) + " не найден");
  if (!fs::is_regular_file(file_, error)) throw AccessError(Quoted(file_) + " — не файл");
  if (!IsAccessFile(file_)) {
    throw AccessError("Файл " + Quoted(file_) + " — не база Microsoft Access (Jet)");
  }
  size_ = CheckPages(file_);
}

// Starts a reader with the code page alone, without a table name, and expects one file frame of 4
// bytes and then the end. The answer is cached, so only the first successful call costs a process.
// That call may throw and may run the waiting callback.
std::uint32_t JetFile::Version() const {
  if (version_) return *version_;
  ReaderProcess reader(file_, size_, {codePage_}, waiting_);
  const ReaderProcess::Frame opened = reader.Next();
  // The second frame is read only if the first was right. The version is stored after both, so a
  // failed attempt leaves nothing cached.
  if (opened.kind != stream::Kind::File || opened.payload.size() != 4 ||
      reader.Next().kind != stream::Kind::Done) {
    reader.Broken("программа чтения выдала неверные данные");
  }
  version_ = static_cast<std::uint32_t>(stream::ReadLe(opened.payload));
  return *version_;
}

bool JetFile::Unicode() const {
  return Version() != kJet3;
}

std::string JetFile::Format() const {
  switch (Version()) {
    case kJet3:
      return "Jet 3";
    case kJet4:
      return "Jet 4";
    default:
      return "Access 2007 или новее";
  }
}

JetTable::JetTable(JetFile& file, const std::string& name, const std::vector<std::string>& only)
    : file_(file.File()), fileSize_(file.size_), name_(name) {
  // The reader takes the code page, the table and then the wanted columns. It must get the same
  // list that fills chosen_, since rows carry no bytes for columns left out.
  std::vector<std::string> args = {file.codePage_, name};
  args.insert(args.end(), only.begin(), only.end());
  reader_ = std::make_unique<ReaderProcess>(file_, fileSize_, args, file.waiting_);
  ReadHeader();
  // Needs the columns from the header. For columns id, item and file with only id wanted, this
  // gives true, false, false. A wanted name that the table lacks is passed over here.
  chosen_.assign(columns_.size(), only.empty());
  for (const std::string& wanted : only) {
    if (const int column = Find(wanted); column >= 0) chosen_[column] = true;
  }
}

JetTable::JetTable(const fs::path& file, std::uint64_t fileSize, std::string name,
                   package::UniqueFd stream, Waiting waiting)
    : file_(file),
      fileSize_(fileSize),
      reader_(
          std::make_unique<ReaderProcess>(file, fileSize, std::move(stream), std::move(waiting))),
      name_(std::move(name)) {
  ReadHeader();
  // No choice of columns is possible here, so the stream must carry a value for every column in
  // each row.
  chosen_.assign(columns_.size(), true);
}

JetTable::~JetTable() = default;

// Consumes the first two frames, which must come before any row. Column count, kinds and name
// lengths are tested against their limits before use, and bytes left over count as an error, as
// missing ones do.
void JetTable::ReadHeader() {
  const auto malformed = [this] { reader_->Broken("программа чтения выдала неверные данные"); };
  if (reader_->Next().kind != stream::Kind::File) malformed();
  const ReaderProcess::Frame table = reader_->Next();
  if (table.kind != stream::Kind::Table) malformed();
  try {
    stream::Fields fields(table.payload);
    declaredRows_ = fields.U64();
    const std::uint16_t count = fields.U16();
    if (count > stream::kMaxColumns) malformed();
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint8_t kind = fields.U8();
      // Checked before the cast, so that no ColumnKind outside the enumeration reaches the
      // switches that follow.
      if (kind > static_cast<std::uint8_t>(ColumnKind::Other)) malformed();
      const std::uint16_t length = fields.U16();
      if (length > stream::kMaxName) malformed();
      columns_.push_back({std::string(fields.Take(length)), static_cast<ColumnKind>(kind)});
    }
    if (!fields.AtEnd()) malformed();
  } catch (const stream::Fields::Malformed&) {
    malformed();
  }
  values_.resize(columns_.size());
}

int JetTable::Find(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const std::string& candidate = columns_[i].name;
    // This form of equal takes both ends, so lengths must agree as well: id does not match idx. Of
    // names that differ only in case, the first wins.
    if (std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(),
                   [](char a, char b) { return AsciiLower(a) == AsciiLower(b); })) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool JetTable::Next() {
  // Nothing follows the final frame, so asking again must not touch the reader.
  if (done_) return false;
  // Unread long values stand in the stream before the next row, and their pieces would otherwise
  // be taken for a wrong frame.
  SkipLongValues();
  const ReaderProcess::Frame frame = reader_->Next();
  if (frame.kind == stream::Kind::Row) {
    // Tested before counting: with 3 rows declared, the fourth row frame finds rowsRead_ at 3 and
    // is refused.
    if (rowsRead_ == declaredRows_) {
      Damaged("в таблице «" + name_ + "» больше строк, чем объявлено (" +
              std::to_string(declaredRows_) + ")");
    }
    ++rowsRead_;
    ReadRow(frame.payload);
    return true;
  }
  // The last frame carries the number of rows the reader sent, which must equal the number
  // received, so a lost row is not mistaken for the end.
  if (frame.kind != stream::Kind::Done || frame.payload.size() != 8 ||
      stream::ReadLe(frame.payload) != rowsRead_) {
    reader_->Broken("программа чтения выдала неверные данные");
  }
  done_ = true;
  // libmdb ends the table quietly at a page it cannot read.
  if (rowsRead_ < declaredRows_) {
    throw AccessError("Файл " + Quoted(file_) + " повреждён: из таблицы «" + name_ +
                      "» прочитано строк " + std::to_string(rowsRead_) + " из " +
                      std::to_string(declaredRows_));
  }
  return false;
}

// Each chosen column gives a flag byte and, if the value is present, 8 bytes for an integer, a
// 4-byte length with the bytes for text, or just a 4-byte size for a memo or long binary. Id 7, a
// memo of 10 bytes and a Yes make 1+8+1+4+1 = 15 bytes. The contents of memos and long values come
// in later frames.
void JetTable::ReadRow(const std::string& payload) {
  std::vector<int> memos;
  unreadLongs_.clear();
  try {
    stream::Fields fields(payload);
    for (std::size_t column = 0; column < columns_.size(); ++column) {
      Value& value = values_[column];
      // Clears the previous row's value, so a null reads as 0 or empty text and not as old data.
      value = Value();
      if (!chosen_[column]) continue;
      const ColumnKind kind = columns_[column].kind;
      const std::uint8_t flag = fields.U8();
      if (flag > 1) throw stream::Fields::Malformed{};
      value.present = flag == 1;
      if (kind == ColumnKind::Boolean) {
        // For Yes/No the flag is the value itself, not a sign of presence, so No is present with
        // 0.
        value.integer = flag;
        value.present = true;
      }
      if (!value.present || kind == ColumnKind::Boolean) continue;
      switch (kind) {
        case ColumnKind::Integer:
          value.integer = static_cast<std::int64_t>(fields.U64());
          break;
        case ColumnKind::Text:
          value.text = std::string(fields.Take(fields.U32()));
          break;
        case ColumnKind::Memo:
        case ColumnKind::LongBinary:
          value.declared = fields.U32();
          (kind == ColumnKind::Memo ? memos : unreadLongs_).push_back(static_cast<int>(column));
          break;
        default:
          break;
      }
    }
    if (!fields.AtEnd()) throw stream::Fields::Malformed{};
  } catch (const stream::Fields::Malformed&) {
    reader_->Broken("программа чтения выдала неверные данные");
  }
  // Memos are read at once, after the payload is fully parsed, since their frames follow the row's
  // directly and come before the long binary values. This is why a memo can be read in any order
  // and repeatedly.
  for (const int column : memos) ReadMemo(values_[column]);
}

void JetTable::ReadMemo(Value& value) {
  // The declared size counts bytes as stored, while the pieces arrive as UTF-8, hence the
  // allowance for growth.
  ReadPieces(value.declared, kUtf8Growth,
             [&value](std::string_view piece) { value.text.append(piece); });
}

// Reads up to the frame that ends the value and returns the bytes received. An end frame of the
// wrong length, a frame of another kind or too many bytes leaves the loop for the error below. An
// empty piece function only drains the value, with the same checks.
std::uint64_t JetTable::ReadPieces(std::uint32_t declared, std::uint64_t growth,
                                   const std::function<void(std::string_view)>& piece) {
  std::uint64_t got = 0;
  for (;;) {
    const ReaderProcess::Frame frame = reader_->Next();
    if (frame.kind == stream::Kind::End && frame.payload.size() == 8) {
      // A sound file keeps each value's bytes apart: more than its size in all is a loop.
      longBytes_ += declared;
      // The sum runs over the whole table and includes skipped values, so a chain that leads back
      // into itself is caught even if each value looks plausible alone.
      if (stream::ReadLe(frame.payload) != declared || longBytes_ > fileSize_) break;
      return got;
    }
    got += frame.payload.size();
    // The limit leaves a little slack: a memo of 10 declared bytes may bring 33, a binary value
    // 11. growth is 64 bits wide, so the product does not overflow. The test comes before the
    // piece is handed on.
    if (frame.kind != stream::Kind::Piece || got > growth * declared + growth) break;
    if (piece) piece(frame.payload);
  }
  reader_->Broken("программа чтения выдала неверные данные");
}

// Returns 0 for a null without touching the stream. With columns 2 and 5 unread, asking for 5
// drains 2 first, and a later request for 2 throws, because its bytes have gone by.
std::uint64_t JetTable::ReadLong(int column, const std::function<void(std::string_view)>& piece) {
  const Value& value = ValueOf(column, ColumnKind::LongBinary);
  if (!value.present) return 0;
  const auto at = std::find(unreadLongs_.begin(), unreadLongs_.end(), column);
  if (at == unreadLongs_.end()) {
    throw std::logic_error("a long value is read once, in column order");
  }
  // Those before it in the table come first in the stream.
  for (auto skipped = unreadLongs_.begin(); skipped != at; ++skipped) {
    ReadPieces(values_[*skipped].declared, 1, {});
  }
  // Removes the requested column along with those drained before it, so SkipLongValues does not
  // wait for them again.
  unreadLongs_.erase(unreadLongs_.begin(), at + 1);
  return ReadPieces(value.declared, 1, piece);
}

void JetTable::SkipLongValues() {
  for (const int column : unreadLongs_) {
    ReadPieces(values_[column].declared, 1, {});
  }
  unreadLongs_.clear();
}

const JetTable::Value& JetTable::ValueOf(int column, ColumnKind kind) const {
  // at throws for a position out of range, including the -1 that Find returns for a missing
  // column, so the plain indexing below stays in bounds. Misuse by the caller is a logic_error,
  // unlike damage in the file.
  if (!chosen_.at(column)) throw std::logic_error("a column not asked for is read");
  if (columns_[column].kind != kind) throw std::logic_error("a value is read as another kind");
  return values_[column];
}

bool JetTable::IsNull(int column) const {
  if (!chosen_.at(column)) throw std::logic_error("a column not asked for is read");
  return !values_[column].present;
}

std::int64_t JetTable::Integer(int column) const {
  // A null gives 0 here, so a caller that must tell the two apart asks IsNull first.
  return ValueOf(column, ColumnKind::Integer).integer;
}

bool JetTable::Boolean(int column) const {
  return ValueOf(column, ColumnKind::Boolean).integer != 0;
}

std::string JetTable::Text(int column) const {
  // Memo and Text share this accessor. For any other kind Text is asked for, and ValueOf then
  // refuses the mismatch. A null gives an empty string.
  const ColumnKind kind = columns_.at(column).kind;
  return ValueOf(column, kind == ColumnKind::Memo ? kind : ColumnKind::Text).text;
}

void JetTable::Damaged(const std::string& what) {
  reader_->Broken(what);
}

// Needs a table opened with all its columns, since reading one not chosen throws. Going through
// the columns in order also meets the rule that long values are read in column order.
std::uint64_t ReadEveryValue(JetTable& table) {
  std::uint64_t rows = 0;
  for (; table.Next(); ++rows) {
    for (int column = 0; column < static_cast<int>(table.Columns().size()); ++column) {
      switch (table.Columns()[column].kind) {
        case ColumnKind::Integer:
          if (!table.IsNull(column)) table.Integer(column);
          break;
        case ColumnKind::Boolean:
          table.Boolean(column);
          break;
        case ColumnKind::Text:
        case ColumnKind::Memo:
          table.Text(column);
          break;
        case ColumnKind::LongBinary:
          // The pieces are discarded, but reading them still runs the size and loop checks of
          // ReadPieces.
          table.ReadLong(column, [](std::string_view) {});
          break;
        case ColumnKind::Other:
          break;
      }
    }
  }
  return rows;
}

}  // namespace velmora::access

#include "package/NameConversion.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "package/FileIo.h"
#include "package/FilePackage.h"
#include "package/PackageReader.h"

namespace velmora::package {
namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

iconv_t Handle(void* handle) {
  return static_cast<iconv_t>(handle);
}

std::optional<std::int32_t> TakeInt32(PackageFileCursor& cursor) {
  const auto bytes = cursor.Take(kInt32Size);
  if (!bytes) return std::nullopt;
  std::uint32_t bits = 0;
  // Starts from the last, most significant byte: 2C 01 00 00 gives 0, 0, 1, then 0x12C, which is
  // 300. The unsigned char cast keeps bytes from 0x80 up from being sign-extended over the others.
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>((*bytes)[i]);
  return static_cast<std::int32_t>(bits);
}

std::optional<std::string> TakeCountedString(PackageFileCursor& cursor) {
  const auto length = TakeInt32(cursor);
  if (!length) return std::nullopt;
  // A negative count is read as an empty string, so Output writes it back as 0.
  if (*length <= 0) return std::string();
  const auto bytes = cursor.Take(static_cast<std::size_t>(*length));
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

// Gathers small fields and writes them in large pieces.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  void Int32(std::int32_t value) {
    WriteInt32(buffer_, value);
    Flush(false);
  }
  void Counted(std::string_view text) {
    WriteCountedString(buffer_, text);
    Flush(false);
  }
  void Copy(const FileSpan& span) {
    std::string piece;
    for (std::uint64_t done = 0; done < span.size;) {
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, span.size - done)));
      const std::int64_t got = span.source->ReadAt(span.offset + done, piece.data(), piece.size());
      if (got <= 0) throw PackageWriteError(got < 0 ? errno : EIO);
      buffer_.append(piece, 0, static_cast<std::size_t>(got));
      done += static_cast<std::uint64_t>(got);
      Flush(false);
    }
  }
  void Flush(bool all) {
    if (!all && buffer_.size() < kCopyPiece) return;
    if (!WriteAll(fd_, buffer_)) throw PackageWriteError(errno);
    written_ += buffer_.size();
    buffer_.clear();
  }
  std::uint64_t Written() const { return written_; }

 private:
  int fd_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

std::string DamageAfter(std::int64_t done) {
  return done == 0 ? "пакет обрывается до первого файла"
                   : "пакет обрывается после файла " + std::to_string(done);
}

// Where the package read by cursor is no whole package; nothing when it is one.
std::optional<std::string> Damage(PackageFileCursor& cursor) {
  const auto method = TakeCountedString(cursor);
  const auto version = method ? TakeCountedString(cursor) : std::nullopt;
  const auto count = version ? TakeInt32(cursor) : std::nullopt;
  if (!count) return "пакет обрывается в заголовке";
  for (std::int64_t n = 1; n <= *count; ++n) {
    if (!TakeCountedString(cursor)) return DamageAfter(n - 1);
    const auto dataSize = TakeInt32(cursor);
    if (!dataSize) return DamageAfter(n - 1);
    if (*dataSize > 0 && !cursor.TakeData(static_cast<std::size_t>(*dataSize))) {
      return DamageAfter(n - 1);
    }
  }
  if (cursor.Remaining() != 0) {
    return "после последнего файла пакета лишние байты: " + std::to_string(cursor.Remaining());
  }
  return std::nullopt;
}

// A package that cannot be read is no damaged one to be kept as it is: the conversion fails.
[[noreturn]] void ReadFailed(const PackageFileCursor& cursor) {
  throw PackageWriteError(cursor.ReadError() != 0 ? cursor.ReadError() : EIO);
}

// A field the check found whole, read again; only a read that fails now can miss it.
template <class T>
T Again(std::optional<T> field, const PackageFileCursor& cursor) {
  if (!field) ReadFailed(cursor);
  return std::move(*field);
}

// Every field is checked before anything is written, so a damaged package writes nothing.
std::optional<std::string> CheckWhole(ByteSource& from) {
  PackageFileCursor cursor(from);
  auto damage = Damage(cursor);
  if (damage && cursor.ReadError() != 0) ReadFailed(cursor);
  return damage;
}

}  // namespace

void NameConverter::Closer::operator()(void* handle) const {
  iconv_close(Handle(handle));
}

NameConverter::NameConverter(const std::string& codePage) : codePage_(codePage) {
  const iconv_t handle = iconv_open("UTF-8", codePage.c_str());
  // iconv_open reports failure as -1, not null, so this must be tested before the handle is owned
  // and later closed.
  if (handle == reinterpret_cast<iconv_t>(-1)) {
    throw PackageError("неизвестная кодировка «" + codePage + "»");
  }
  iconv_.reset(handle);
}

std::optional<std::string> NameConverter::ToUtf8(std::string_view text) const {
  // Returns the shared handle to its initial state, which an earlier failed conversion may have
  // left changed. One converter must therefore not serve two threads at once.
  iconv(Handle(iconv_.get()), nullptr, nullptr, nullptr, nullptr);
  // A character of a single-byte code page takes at most four bytes in UTF-8.
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* at = out.data();
  std::size_t outLeft = out.size();
  // The second call, without input, writes out whatever iconv still holds back.
  if (iconv(Handle(iconv_.get()), &in, &inLeft, &at, &outLeft) == static_cast<std::size_t>(-1) ||
      iconv(Handle(iconv_.get()), nullptr, nullptr, &at, &outLeft) ==
          static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  // Three Cyrillic letters in windows-1251 get 16 bytes of room and use 6, so 10 are cut off.
  out.resize(out.size() - outLeft);
  return out;
}

ConvertedPackage ConvertPackageNames(ByteSource& from, int to, const NameConverter& converter) {
  ConvertedPackage result;
  result.damage = CheckWhole(from);
  if (result.damage) return result;

  PackageFileCursor cursor(from);
  Output out(to);
  out.Counted(Again(TakeCountedString(cursor), cursor));
  out.Counted(Again(TakeCountedString(cursor), cursor));
  const std::int32_t count = Again(TakeInt32(cursor), cursor);
  out.Int32(count);
  for (std::int32_t n = 0; n < count; ++n) {
    const std::string name = Again(TakeCountedString(cursor), cursor);
    const auto converted = converter.ToUtf8(name);
    if (!converted) result.unconverted.push_back(name);
    out.Counted(converted ? *converted : name);
    const std::int32_t dataSize = Again(TakeInt32(cursor), cursor);
    out.Int32(dataSize);
    if (dataSize > 0) {
      out.Copy(Again(cursor.TakeData(static_cast<std::size_t>(dataSize)), cursor));
    }
  }
  out.Flush(true);
  result.size = out.Written();
  return result;
}

ConvertedPackage ConvertPackageNames(int from, std::uint64_t size, int to,
                                     const NameConverter& converter) {
  FdSource source(from, size);
  return ConvertPackageNames(source, to, converter);
}

}  // namespace velmora::package

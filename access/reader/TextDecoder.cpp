/*
 * Turns the stored bytes of a value into UTF-8 appended to the caller's string, carrying whatever
 * a piece leaves incomplete over to the next Feed. Jet 4 bytes go one at a time through FeedJet4
 * to Unit, which joins surrogate pairs; 8-bit bytes gather in pending_ and pass through iconv in
 * Convert. Finish has to close each value, because it clears the state that would otherwise colour
 * the next one.
 */
#include "access/reader/TextDecoder.h"

#include <array>
#include <cerrno>

#include "access/reader/Unreadable.h"
#include "platform/text/Utf8.h"

namespace velmora::access::reader {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(char16_t unit) {
  return unit >= 0xD800 && unit < 0xDC00;
}

bool IsLow(char16_t unit) {
  return unit >= 0xDC00 && unit < 0xE000;
}

}  // namespace

TextDecoder::TextDecoder(bool unicode, const std::string& codePage) : unicode_(unicode) {
  if (unicode_) return;
  codePage_ = iconv_open("UTF-8", codePage.c_str());
  if (codePage_ == reinterpret_cast<iconv_t>(-1)) {
    throw Unreadable("неизвестная кодировка «" + codePage + "»");
  }
}

TextDecoder::~TextDecoder() {
  if (codePage_ != reinterpret_cast<iconv_t>(-1)) iconv_close(codePage_);
}

void TextDecoder::Feed(std::string_view raw, std::string& out) {
  if (!unicode_) {
    pending_.append(raw);
    Convert(out, false);
    return;
  }
  for (const char c : raw) FeedJet4(static_cast<unsigned char>(c), out);
}

void TextDecoder::Finish(std::string& out) {
  if (unicode_) {
    // A high surrogate without its low one is no character; an odd last byte is dropped.
    if (high_ != 0) text::AppendUtf8(out, kReplacement);
  } else {
    Convert(out, true);
    // Returns iconv to its initial state, since the same descriptor converts the next value.
    iconv(codePage_, nullptr, nullptr, nullptr, nullptr);
  }
  mode_ = Mode::Start;
  oneByteRun_ = true;
  held_ = -1;
  high_ = 0;
  pending_.clear();
}

void TextDecoder::FeedJet4(unsigned char byte, std::string& out) {
  if (mode_ == Mode::Start) {
    if (held_ < 0) {
      held_ = byte;
      return;
    }
    // FF FE is consumed as the mark, while 41 00 is already text and yields U+0041.
    const bool marked = held_ == 0xFF && byte == 0xFE;
    mode_ = marked ? Mode::Compressed : Mode::Plain;
    if (!marked) Unit(static_cast<char16_t>(held_ | (byte << 8)), out);
    held_ = -1;
    return;
  }
  if (held_ >= 0) {
    Unit(static_cast<char16_t>(held_ | (byte << 8)), out);
    held_ = -1;
  } else if (mode_ == Mode::Compressed && byte == 0) {
    // Reached only between units, so a zero high byte never switches. After the mark, 41 00 16 04
    // gives U+0041, a switch to two-byte units, then U+0416.
    oneByteRun_ = !oneByteRun_;
  } else if (mode_ == Mode::Compressed && oneByteRun_) {
    Unit(byte, out);
  } else {
    held_ = byte;
  }
}

void TextDecoder::Unit(char16_t unit, std::string& out) {
  if (high_ != 0) {
    const char16_t high = high_;
    high_ = 0;
    if (IsLow(unit)) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      text::AppendUtf8(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (unit - 0xDC00));
      return;
    }
    // The unpaired high surrogate is replaced, and the unit that followed it is still handled
    // below.
    text::AppendUtf8(out, kReplacement);
  }
  if (IsHigh(unit)) {
    high_ = unit;
  } else if (IsLow(unit)) {
    text::AppendUtf8(out, kReplacement);
  } else {
    text::AppendUtf8(out, unit);
  }
}

void TextDecoder::Convert(std::string& out, bool last) {
  std::array<char, 4096> buffer{};
  char* in = pending_.data();
  std::size_t inLeft = pending_.size();
  while (inLeft > 0) {
    char* at = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t rc = iconv(codePage_, &in, &inLeft, &at, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    // E2BIG only means the buffer filled; it has just been emptied into out, so the loop goes on
    // from where iconv stopped.
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A sequence cut at the piece's end may go on in the next piece.
    if (errno == EINVAL && !last) break;
    // One byte is skipped for each replacement, so the loop always advances and decoding resumes
    // at the very next byte.
    text::AppendUtf8(out, kReplacement);
    ++in;
    --inLeft;
  }
  // Keeps just the unconverted tail, which Feed will extend.
  pending_.erase(0, pending_.size() - inLeft);
}

}  // namespace velmora::access::reader

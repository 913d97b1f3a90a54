#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace velmora::access::reader {

// A value's text as UTF-8, given in pieces as they come off the pages and ended by Finish.
// Jet 4 text is UTF-16LE, or after the mark FF FE "compressed": runs of one byte a character
// (high byte zero) and of two, each zero byte switching between them. Jet 3 text is 8-bit in a
// code page. What has no character becomes U+FFFD.
class TextDecoder {
 public:
  // `codePage` is an iconv name; throws Unreadable when iconv does not know it.
  TextDecoder(bool unicode, const std::string& codePage);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  void Feed(std::string_view raw, std::string& out);
  // Ends the value; the next Feed starts another.
  void Finish(std::string& out);

 private:
  enum class Mode { Start, Plain, Compressed };
  void Unit(char16_t unit, std::string& out);
  void FeedJet4(unsigned char byte, std::string& out);
  void Convert(std::string& out, bool last);

  bool unicode_;
  iconv_t codePage_ = reinterpret_cast<iconv_t>(-1);
  Mode mode_ = Mode::Start;
  bool oneByteRun_ = true;
  int held_ = -1;        // the first byte of a two-byte unit
  char16_t high_ = 0;    // a high surrogate waiting for its low one
  std::string pending_;  // 8-bit bytes iconv has not taken yet
};

}  // namespace velmora::access::reader

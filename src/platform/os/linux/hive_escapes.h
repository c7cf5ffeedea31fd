#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/text_chars.h"

// The escapes of Wine's hive text, both ways, for key paths, value names and
// string data. The writer and the reader share them here so that what one
// writes the other reads back unchanged.
//
// Written: `\\`, `\"` in names and data, `\[` and `\]` in key paths (where
// Wine leaves a quote as it is), `\a \b \t \n \v \f \r \e`, other controls in octal, every UTF-16 code unit above 0x7F as `\x`
// and its lowercase hex digits. A number is written shortest, and padded
// (to three octal or four hex digits) when the next character is a digit
// that would otherwise join it.
//
// Read: the same, `\x` with up to four hex digits, octal with up to three,
// any other escaped character standing for itself, and raw UTF-8 (a byte
// that does not start valid UTF-8 taken as a Windows-1252 character).
namespace qm::os::hive {

// The longest escape of one UTF-16 code unit: "\x" and four digits.
inline constexpr std::size_t kMaxEscapeLength = 6;
inline constexpr std::size_t kNotFound = std::string_view::npos;
// For Unescape: decode to the end of the text.
inline constexpr int kNoStop = -1;

// ---------------------------------------------------------------------------
// Writing. Pieces go through a pointer into room made beforehand.

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

inline char* PutText(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// Lowercase hex of `value`, at least `minDigits` digits.
inline char* PutHex(char* p, std::uint64_t value, int minDigits) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = kLowerHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count < minDigits) digits[count++] = '0';
  while (count > 0) *p++ = digits[--count];
  return p;
}

inline char* PutOctal(char* p, unsigned value, int minDigits) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  } while (value != 0);
  while (count < minDigits) digits[count++] = '0';
  while (count > 0) *p++ = digits[--count];
  return p;
}

namespace detail {
// Characters written as they are: bit 1 in names and data, bit 2 in key
// paths, which also escape the brackets that enclose them.
inline constexpr auto kPlain = [] {
  std::array<std::uint8_t, 128> table{};
  for (int c = 32; c < 128; ++c) table[c] = c == '\\' ? 0 : 3;
  table['"'] = 2;
  table['['] = table[']'] = 1;
  return table;
}();
}  // namespace detail

// Escapes `count` UTF-16 code units given by `at(i)`; needs room for
// kMaxEscapeLength characters each.
template <typename At>
char* PutEscaped(char* p, std::size_t count, At at, bool keyPath) {
  const std::uint8_t plainMask = keyPath ? 2 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t c = at(i);
    if (c < 128 && (detail::kPlain[c] & plainMask) != 0) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c >= 32 && c < 128) {  // a backslash, a quote in a name or data, a bracket
      *p++ = '\\';
      *p++ = static_cast<char>(c);
      continue;
    }
    *p++ = '\\';
    if (c > 127) {
      *p++ = 'x';
      const bool beforeHexDigit = i + 1 < count && platform::IsHexDigit(at(i + 1));
      p = PutHex(p, c, beforeHexDigit ? 4 : 1);
      continue;
    }
    if (c >= 7 && c <= 13) {
      *p++ = "abtnvfr"[c - 7];
      continue;
    }
    if (c == 27) {
      *p++ = 'e';
      continue;
    }
    const bool beforeOctalDigit = i + 1 < count && at(i + 1) >= u'0' && at(i + 1) <= u'7';
    p = PutOctal(p, c, beforeOctalDigit ? 3 : 1);
  }
  return p;
}

inline char* PutEscapedText(char* p, std::u16string_view text, bool keyPath) {
  return PutEscaped(
      p, text.size(), [text](std::size_t i) { return text[i]; }, keyPath);
}

// Appends the escaped form of `text` to `out`.
void AppendEscapedText(std::string& out, std::u16string_view text, bool keyPath);

// ---------------------------------------------------------------------------
// Reading. Decoded UTF-16 code units go to a sink: a 16-bit text, or value
// data as little-endian bytes.

struct WideSink {
  std::u16string& Text;
  void Put(char16_t c) { Text.push_back(c); }
  void PutAscii(const char* bytes, std::size_t count) {
    const std::size_t at = Text.size();
    Text.resize(at + count);
    char16_t* to = Text.data() + at;
    for (std::size_t k = 0; k < count; ++k) to[k] = static_cast<unsigned char>(bytes[k]);
  }
};

struct ByteSink {
  std::vector<std::uint8_t>& Data;
  void Put(char16_t c) {
    Data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    Data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  void PutAscii(const char* bytes, std::size_t count) {
    const std::size_t at = Data.size();
    Data.resize(at + 2 * count);
    std::uint8_t* to = Data.data() + at;
    for (std::size_t k = 0; k < count; ++k) {
      to[2 * k] = static_cast<std::uint8_t>(bytes[k]);
      to[2 * k + 1] = 0;
    }
  }
};

namespace detail {
inline bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}
}  // namespace detail

// Decodes the raw character starting at text[i] (a byte >= 0x80) and moves
// `i` past it. Three-byte forms of surrogates are accepted, as the program's
// own UTF-8 keeps unpaired surrogates that way.
template <typename Sink>
void DecodeRawCharacter(std::string_view text, std::size_t& i, Sink& out) {
  using detail::IsContinuation;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  const unsigned char b0 = byte(0);
  if (b0 >= 0xC2 && b0 <= 0xDF && left >= 2 && IsContinuation(byte(1))) {
    out.Put(static_cast<char16_t>(((b0 & 0x1F) << 6) | (byte(1) & 0x3F)));
    i += 2;
    return;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && left >= 3 && IsContinuation(byte(1)) && IsContinuation(byte(2)) &&
      (b0 != 0xE0 || byte(1) >= 0xA0)) {
    out.Put(
        static_cast<char16_t>(((b0 & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)));
    i += 3;
    return;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && left >= 4 && IsContinuation(byte(1)) && IsContinuation(byte(2)) &&
      IsContinuation(byte(3)) && (b0 != 0xF0 || byte(1) >= 0x90) &&
      (b0 != 0xF4 || byte(1) < 0x90)) {
    const std::uint32_t code = ((b0 & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) |
                               ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    out.Put(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
    out.Put(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    i += 4;
    return;
  }
  out.Put(platform::AnsiToWide(text.substr(i, 1))[0]);
  ++i;
}

// Decodes the escape whose backslash stands just before text[i] (i is
// inside the text) and moves `i` past it.
template <typename Sink>
void DecodeEscape(std::string_view text, std::size_t& i, Sink& out) {
  constexpr std::string_view kEscapeLetters = "abtnvfre";
  constexpr char16_t kEscapeCodes[] = {7, 8, 9, 10, 11, 12, 13, 27};
  const std::size_t n = text.size();
  const char e = text[i];
  const std::size_t named = kEscapeLetters.find(e);
  if (named != std::string_view::npos) {
    out.Put(kEscapeCodes[named]);
    ++i;
    return;
  }
  if (e == 'x') {
    std::size_t k = i + 1;
    unsigned value = 0;
    while (k < n && k < i + 5 && platform::IsHexDigit(text[k])) {
      value = value * 16 + static_cast<unsigned>(platform::HexDigitValue(text[k++]));
    }
    if (k == i + 1) {  // "\x" without digits: the letter itself
      out.Put(u'x');
      ++i;
    } else {
      out.Put(static_cast<char16_t>(value));
      i = k;
    }
    return;
  }
  if (e >= '0' && e <= '7') {
    unsigned value = 0;
    std::size_t k = i;
    while (k < n && k < i + 3 && text[k] >= '0' && text[k] <= '7') {
      value = value * 8 + static_cast<unsigned>(text[k++] - '0');
    }
    out.Put(static_cast<char16_t>(value));
    i = k;
    return;
  }
  if (static_cast<unsigned char>(e) >= 0x80) {
    DecodeRawCharacter(text, i, out);
    return;
  }
  out.Put(static_cast<char16_t>(e));  // any other escaped character is itself
  ++i;
}

// Length of the run of plain ASCII at text[i] (no `stop`, no backslash).
inline std::size_t PlainRun(std::string_view text, std::size_t i, int stop) {
  std::size_t run = i;
  while (run < text.size()) {
    const auto b = static_cast<unsigned char>(text[run]);
    if (b == stop || b == '\\' || b >= 0x80) break;
    ++run;
  }
  return run - i;
}

// Decodes escaped text from text[i] up to the first unescaped `stop`
// character. Answers the position of that character, or kNotFound when the
// text ends first. With kNoStop the whole rest is decoded and the answer is
// the text's length.
template <typename Sink>
std::size_t Unescape(std::string_view text, std::size_t i, int stop, Sink& out) {
  const std::size_t n = text.size();
  while (i < n) {
    // Most text is plain ASCII: copy it a run at a time.
    const std::size_t run = PlainRun(text, i, stop);
    if (run > 0) {
      out.PutAscii(text.data() + i, run);
      i += run;
      if (i == n) break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == stop) return i;
    if (c >= 0x80) {
      DecodeRawCharacter(text, i, out);
      continue;
    }
    ++i;           // a backslash
    if (i >= n) {  // at the very end it stands for itself
      out.Put(u'\\');
      break;
    }
    DecodeEscape(text, i, out);
  }
  return stop == kNoStop ? n : kNotFound;
}

// The whole of `text` decoded.
std::u16string UnescapeText(std::string_view text);

}  // namespace qm::os::hive

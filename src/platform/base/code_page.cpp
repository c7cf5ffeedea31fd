/*
 * Converts texts among Windows-1252 bytes, UTF-16 code units and UTF-8. Windows-1252 always goes
 * through UTF-16: each byte becomes exactly one code unit, and only the block 0x80..0x9F needs the
 * table. UTF-8 is built from whole code points and decoded back to them, and the surrogate helpers
 * join or split those code points around UTF-16. AnsiToUtf8 and Utf8ToAnsi return pure-ASCII text
 * as it is, because all three forms agree below 128.
 */
#include "platform/base/code_page.h"

#include <array>
#include <cstdint>

namespace qm::platform {
namespace {

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves
// undefined map to the control characters of the same number, as Windows does.
constexpr std::array<char16_t, 32> kHighControlBlock = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up are the code point of the same number, so only the 32 bytes in
// between need the table, indexed from 0.
char16_t AnsiCharToWide(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHighControlBlock[c - 0x80];
  return c;
}

// The byte of a 16-bit character, or '?' when Windows-1252 has none.
char WideCharToAnsi(char16_t c) {
  // The same two ranges map back by value; anything else is searched for in the table, and a
  // character found in neither gives '?'.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kHighControlBlock.size(); ++i) {
    if (kHighControlBlock[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The byte count follows the code point's size. Example: U+00E9 (233) is below 0x800, so it gives
// 0xC0 | (233 >> 6) = 0xC3, then 0x80 | (233 & 0x3F) = 0xA9. A lone surrogate value falls into the
// three-byte branch unchanged.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Above 0xFFFF, 0x10000 is subtracted and the remaining 20 bits are split in two. Example: U+1F600
// gives 0xF600, then 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes one UTF-8 sequence at text[pos]; advances pos. Returns U+FFFD for an
// invalid sequence (consuming one byte). Three-byte forms of surrogates are
// accepted, so that WideToUtf8's output of an unpaired surrogate reads back.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Requires pos < text.size(); Utf8ToWide only calls it inside its loop.
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // The lead byte's top bits give the length and its payload bits. A stray continuation byte
  // (10xxxxxx), or a byte from 0xF8 up, takes the else branch.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // Each failure consumes only the lead byte, so the bytes after it are looked at again as
  // possible starts. Example: a text ending in "\xE2\x82" yields two U+FFFD, one for each byte.
  if (pos + length > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms. Example: C0 80 decodes to 0, which is below 0x80. The
  // second test rejects values beyond Unicode.
  if (cp < minimum || cp > 0x10FFFF) {
    ++pos;
    return 0xFFFD;
  }
  pos += length;
  return cp;
}

}  // namespace

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::u16string AnsiToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char c : text) out += AnsiCharToWide(static_cast<unsigned char>(c));
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // When a pair is found, i moves to the low surrogate, which WideCharToAnsi turns into '?', so
  // the whole pair gives one '?'.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A surrogate pair is one character, and never one Windows-1252 holds.
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
    out += WideCharToAnsi(text[i]);
  }
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  // The reserve is only a lower bound: one code unit can take up to three bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (IsHighSurrogate(cp) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate
      // skips this step and is written in its three-byte form.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  // UTF-16 never needs more code units than the UTF-8 text has bytes, so this reserve always
  // suffices.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) AppendUtf16(out, DecodeUtf8(text, pos));
  return out;
}

std::string AnsiToUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  return WideToUtf8(AnsiToWide(text));
}

std::string Utf8ToAnsi(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  return WideToAnsi(Utf8ToWide(text));
}

}  // namespace qm::platform

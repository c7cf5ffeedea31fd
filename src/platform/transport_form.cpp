/*
 * Converts 16-bit texts to an 8-bit transport form and back. Pure ASCII passes through the code
 * page; anything else becomes UTF-8 behind kTransportPrefix, which FromTransport checks to pick
 * the decoding.
 */
#include "platform/transport_form.h"

#include <algorithm>

#include "platform/base/code_page.h"

namespace qm::platform {

std::string ToTransport(std::u16string_view text) {
  if (!HasWideChars(text)) return WideToAnsi(text);
  std::string result(kTransportPrefix);
  result += WideToUtf8(text);
  return result;
}

std::u16string FromTransport(std::string_view text) {
  if (IsTransport(text)) return Utf8ToWide(text.substr(kTransportPrefix.size()));
  return AnsiToWide(text);
}

bool IsTransport(std::string_view text) {
  return text.starts_with(kTransportPrefix);
}

// Any code unit above 127 counts, so "é" selects UTF-8 but 127 does not.
bool HasWideChars(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 127; });
}

std::string EscapeCodeUnit(char16_t c) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  // A code unit has at most four hexadecimal digits, so "%.4X" is always four.
  std::string escaped = "<";
  for (int shift = 12; shift >= 0; shift -= 4) escaped += kHexDigits[(c >> shift) & 0xF];
  escaped += '>';
  return escaped;
}

std::string Escape(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char16_t c : text) {
    // Units from blank to 127 stay as they are; any other becomes four hex digits in angle
    // brackets, tab as "<0009>" and é as "<00E9>".
    if (c >= 32 && c <= 127) {
      result += static_cast<char>(c);
    } else {
      result += EscapeCodeUnit(c);
    }
  }
  return result;
}

}  // namespace qm::platform

/*
 * Turns 16-bit texts into the UTF-16 little-endian bytes the registry stores and reads them back,
 * low byte first in every code unit. Utf16LeBytes builds on AppendUtf16LeBytes.
 */
#include "platform/base/utf16_bytes.h"

namespace qm::platform {

void AppendUtf16LeBytes(std::vector<std::uint8_t>& bytes, std::u16string_view text) {
  bytes.reserve(bytes.size() + 2 * text.size());
  for (const char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

std::vector<std::uint8_t> Utf16LeBytes(std::u16string_view text, bool terminated) {
  std::vector<std::uint8_t> bytes;
  AppendUtf16LeBytes(bytes, text);
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::u16string Utf16FromLeBytes(const std::uint8_t* data, std::size_t size) {
  // size / 2 leaves out an odd last byte. Example: 5 bytes give 2 code units.
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  return text;
}

}  // namespace qm::platform

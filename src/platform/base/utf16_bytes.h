#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 16-bit texts as the registry stores them: UTF-16 little-endian bytes.
namespace qm::platform {

// The bytes of `text`, with a zero code unit after it when `terminated`.
std::vector<std::uint8_t> Utf16LeBytes(std::u16string_view text, bool terminated);

// Appends the bytes of `text` (no terminator).
void AppendUtf16LeBytes(std::vector<std::uint8_t>& bytes, std::u16string_view text);

// The code units of little-endian bytes; an odd last byte is left out.
std::u16string Utf16FromLeBytes(const std::uint8_t* data, std::size_t size);

}  // namespace qm::platform

#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

// Character classes that the program's text formats (hive files, .reg files,
// INI files, hosts files, command lines) share, for 8-bit and 16-bit text.
namespace qm::platform {

// A blank separates the parts of a line: space or tab.
template <typename Char>
constexpr bool IsBlank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

namespace detail {
inline constexpr auto kHexDigitValues = [] {
  std::array<std::int8_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
               : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
                                      : std::int8_t{-1};
  }
  return table;
}();
}  // namespace detail

// The value of a hex digit (0-9, a-f, A-F); -1 for any other character.
template <typename Char>
constexpr int HexDigitValue(Char c) {
  using Unsigned = std::make_unsigned_t<Char>;
  const auto code = static_cast<Unsigned>(c);
  return code < 128 ? detail::kHexDigitValues[code] : -1;
}

template <typename Char>
constexpr bool IsHexDigit(Char c) {
  return HexDigitValue(c) >= 0;
}

}  // namespace qm::platform

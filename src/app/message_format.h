#pragma once

#include <fmt/printf.h>

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

// Filling a printf pattern that comes from the language file. The file is
// outside input: a pattern whose conversions do not match the arguments in
// number and kind (or that asks for anything but text and whole numbers)
// is not used, and the built-in pattern fills in instead.
namespace qm::app {

// What an argument is to a pattern: 's' text, 'd' a whole number.
template <typename T>
constexpr char FormatArgKind() {
  if constexpr (std::is_integral_v<std::remove_cvref_t<T>>) {
    return 'd';
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "text or whole number");
    return 's';
  }
}

// True when the pattern's conversions (%s for text; %d, %i, %u, %x, %X for
// numbers; flags "-+ 0#", a width and a precision of at most 3 digits; "%%"
// for a percent sign) match the kinds one by one. *normalized receives the
// pattern with %x written as %X: the program's hexadecimal is upper case.
bool PatternFits(std::string_view pattern, std::string_view kinds, std::string* normalized);

// The language file's pattern filled with the arguments, else the built-in
// pattern's (which must fit them).
template <typename... Args>
std::string FormatLanguageText(std::string_view pattern, std::string_view builtIn,
                               const Args&... args) {
  static constexpr std::array<char, sizeof...(Args) + 1> kKinds{FormatArgKind<Args>()..., '\0'};
  const std::string_view kinds(kKinds.data(), sizeof...(Args));
  for (const std::string_view candidate : {pattern, builtIn}) {
    std::string normalized;
    if (!PatternFits(candidate, kinds, &normalized)) continue;
    try {
      return fmt::sprintf(normalized, args...);
    } catch (const fmt::format_error&) {
      // A flag the formatter refuses for this conversion: the next pattern.
    }
  }
  return std::string(builtIn);
}

}  // namespace qm::app

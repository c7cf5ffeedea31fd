#pragma once

#include <charconv>
#include <string_view>
#include <system_error>

namespace qm::platform {

// Reads a number that is the whole text, in `base`: false for an empty
// text, any other character, or a value `T` cannot hold. Unsigned types
// take no sign; signed ones take a leading "-" only.
template <typename T>
bool ParseWholeNumber(std::string_view text, T& value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value, base);
  return !text.empty() && error == std::errc() && next == end;
}

}  // namespace qm::platform

#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// The program's case rule for 8-bit texts: comparing without regard to case
// folds only the letters a to z; every other byte is compared exactly.
namespace qm::platform {

inline char AsciiUpCaseChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiUpCase(std::string text) {
  for (char& c : text) c = AsciiUpCaseChar(c);
  return text;
}

// Equal texts without regard to case, by the rule above.
inline bool AsciiSameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiUpCaseChar(x) == AsciiUpCaseChar(y); });
}

// Below zero, zero or above zero as a sorts before, with or after b: bytes
// compared one by one (unsigned) by the rule above; a prefix sorts first.
inline int AsciiCompareText(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(AsciiUpCaseChar(a[i]));
    const auto y = static_cast<unsigned char>(AsciiUpCaseChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace qm::platform

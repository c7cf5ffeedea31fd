#pragma once

#include <algorithm>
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

}  // namespace qm::platform

#pragma once

#include <string>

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

}  // namespace qm::platform

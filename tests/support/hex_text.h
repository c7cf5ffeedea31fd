#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qm::test {

// Bytes as lower-case hexadecimal digits, two per byte, for comparing with
// reference values written the same way.
inline std::string HexText(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const auto b : bytes) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

}  // namespace qm::test

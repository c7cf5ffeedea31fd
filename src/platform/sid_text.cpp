/*
 * Turns a binary security identifier into its "S-1-..." text, validating the header before reading
 * any sub-authority.
 */
#include "platform/sid_text.h"

#include <fmt/format.h>

namespace qm::platform {
namespace {

constexpr std::size_t kSidHeaderSize = 8;  // revision, count, six authority bytes
constexpr std::uint8_t kSidRevision = 1;
constexpr std::uint8_t kMaxSubAuthorities = 15;

}  // namespace

std::string SidToText(std::span<const std::uint8_t> sid) {
  // The length check relies on the count byte. With 2 sub-authorities, the identifier needs at
  // least 8 + 4 * 2 = 16 bytes.
  if (sid.size() < kSidHeaderSize || sid[0] != kSidRevision || sid[1] > kMaxSubAuthorities ||
      sid.size() < kSidHeaderSize + 4u * sid[1]) {
    return {};
  }
  std::string text = "S-1-";
  const std::span<const std::uint8_t> authority = sid.subspan(2, 6);
  // The six authority bytes are big-endian. When the top two are zero, the remaining four fit in
  // 32 bits, so 00 00 00 00 00 05 gives "5".
  if (authority[0] != 0 || authority[1] != 0) {
    text += "0x";
    for (const std::uint8_t byte : authority) text += fmt::format("{:02X}", byte);
  } else {
    const std::uint32_t value = std::uint32_t{authority[2]} << 24 |
                                std::uint32_t{authority[3]} << 16 |
                                std::uint32_t{authority[4]} << 8 | authority[5];
    text += std::to_string(value);
  }
  // Sub-authorities are stored in the byte order of the machine: little-endian.
  for (std::size_t i = 0; i < sid[1]; ++i) {
    const std::span<const std::uint8_t> part = sid.subspan(kSidHeaderSize + 4 * i, 4);
    // Each part is read low byte first, so bytes 20 00 00 00 give 32.
    const std::uint32_t value = std::uint32_t{part[3]} << 24 | std::uint32_t{part[2]} << 16 |
                                std::uint32_t{part[1]} << 8 | part[0];
    text += '-';
    text += std::to_string(value);
  }
  return text;
}

}  // namespace qm::platform

#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qm::platform {

// The text form of a binary security identifier: "S-1-5-32-544". The
// authority is decimal unless one of its first two bytes is set (then "0x"
// and its six bytes in upper-case hexadecimal). An identifier that is not
// valid (shorter than its count says, revision other than 1, more than 15
// sub-authorities) gives an empty text.
std::string SidToText(std::span<const std::uint8_t> sid);

}  // namespace qm::platform

#pragma once

#include <cstdint>
#include <string>

// The English text Windows gives for a Win32 error number, as FormatMessage
// writes it ("The system cannot find the file specified." for 2, with its
// final full stop and without line end). A number without a text answers
// "Unknown error %u".
namespace qm::os {

std::string SystemErrorText(std::uint32_t code);

// "Error " + the number + ": " + its text, as log lines and messages name a
// failure.
std::string ErrorNumberText(std::uint32_t code);

}  // namespace qm::os

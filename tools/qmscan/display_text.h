#pragma once

#include <string>
#include <string_view>

namespace qm::qmscan {

// A text as UTF-8 for a terminal or a line-based output. Control characters
// (C0, DEL and C1) are written as "<%.4X>": a name found on the machine must
// not be able to start a new output line or drive the terminal.
std::string DisplayTextW(std::u16string_view text);
// The same for an 8-bit text of the program (Windows-1252, or the transport
// form).
std::string DisplayText(std::string_view text);

}  // namespace qm::qmscan

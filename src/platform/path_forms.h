#pragma once

#include <string>
#include <string_view>

// Long and short forms of Windows paths.
namespace qm::platform {

// The long form of a path that may hold short (8.3) components: asked of the
// system only when the path holds "~" and no "?" and names a file (not a
// folder); otherwise, and when the system cannot tell, the path unchanged.
std::string GetLongName(std::string_view path);

// The short (8.3) form of an existing file or folder as 8-bit text; the path
// itself, converted, when it names nothing or the system cannot tell.
std::string GetShortName(std::u16string_view path);

}  // namespace qm::platform

#pragma once

#include <string>
#include <string_view>

#include "platform/os/registry.h"

// Registry keys as REGEDIT4 text (without the file header, which the
// backup writes), lines ending in CR LF.
namespace qm::platform {

// A backslash before every backslash and every double quote.
std::string EscapeRegText(std::string_view text);

// One value as a .reg line without its line end: "name"=data, or @=data for
// the default value; just the name part when the value cannot be read.
std::string FormatRegValueLine(os::HKEY key, std::string_view valueName);

// The key root\path and every key below it, depth first. False when an error
// was raised on the way; `text` then holds what was written so far.
bool ExportRegKey(os::HKEY root, std::string_view path, std::string& text);

}  // namespace qm::platform

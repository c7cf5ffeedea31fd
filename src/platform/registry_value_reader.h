#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/registry.h"

// A value's data as text: numbers in decimal, strings up to their first
// zero, expandable strings expanded, multi-strings with CR for each zero,
// binary data with blanks for zero bytes (or, in the raw form, up to the
// first zero byte). False, with an empty text, when it cannot be read.
namespace qm::platform {

bool ReadRegValueText(os::HKEY key, std::string_view name, bool raw, std::string& text);
bool ReadRegValueTextW(os::HKEY key, std::u16string_view name, bool raw, std::u16string& text);

// True only for a REG_DWORD value; otherwise false and 0.
bool ReadRegDword(os::HKEY key, std::string_view name, std::uint32_t& number);

}  // namespace qm::platform

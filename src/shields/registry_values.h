#pragma once

#include <string>
#include <string_view>

#include "platform/os/registry.h"

namespace qm::shields {

// The raw (unexpanded) text of a REG_SZ or REG_EXPAND_SZ value, up to its
// first zero. False, with an empty text, for a missing value or one of
// another type.
bool ReadRawString(os::HKEY key, std::string_view name, std::string& text);

}  // namespace qm::shields

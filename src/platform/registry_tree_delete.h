#pragma once

#include <string_view>

#include "platform/os/registry.h"

namespace qm::platform {

// Deletes the key `name` below `parent` with all its values and subkeys.
// True when it is gone, also when it did not exist; false otherwise, with the
// reason as the thread's last error.
bool DeleteRegKeyTree(os::HKEY parent, std::string_view name);
// The same with a 16-bit name.
bool DeleteRegKeyTreeW(os::HKEY parent, std::u16string_view name);

}  // namespace qm::platform

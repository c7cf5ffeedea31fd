#pragma once

#include <string_view>

namespace qm::platform {

// The file's version resource declares that the file registers itself
// (an "OLESelfRegister" string under one of its listed translations). A file
// without a version resource does not.
bool IsSelfRegistering(std::u16string_view path);

}  // namespace qm::platform

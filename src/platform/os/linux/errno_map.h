#pragma once

#include <cstdint>

namespace qm::os {

// The Win32 error number for a host errno value. Values without a Windows
// counterpart give ERROR_GEN_FAILURE.
uint32_t Win32ErrorFromErrno(int err);

}  // namespace qm::os

#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/os/last_error.h"

namespace qm::os {

// The Win32 error number for a host errno value. Values without a Windows
// counterpart give ERROR_GEN_FAILURE.
uint32_t Win32ErrorFromErrno(int err);

// The Win32 error of the calling thread's errno.
inline uint32_t ErrnoError() {
  return Win32ErrorFromErrno(errno);
}

// Sets that as the last error and answers false.
inline bool FailWithErrno() {
  return FailWith(ErrnoError());
}

}  // namespace qm::os

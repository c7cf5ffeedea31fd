#pragma once

#include <cstdint>

// Handles of open files, listings and (later) processes, as Win32 hands them
// out: plain numbers that the OS layer maps to its own objects.
namespace qm::os {

using HANDLE = std::uintptr_t;
inline constexpr HANDLE INVALID_HANDLE_VALUE = ~HANDLE{0};

// Closes a handle of any kind; false with ERROR_INVALID_HANDLE when the
// handle is not open.
bool CloseHandle(HANDLE handle);

}  // namespace qm::os

#pragma once

#include <cstdint>

#include "platform/os/last_error.h"

// Handles of open files, listings and (later) processes, as Win32 hands them
// out: plain numbers that the OS layer maps to its own objects.
namespace qm::os {

using HANDLE = std::uintptr_t;
inline constexpr HANDLE INVALID_HANDLE_VALUE = ~HANDLE{0};

// Closes a handle of any kind; false with ERROR_INVALID_HANDLE when the
// handle is not open.
bool CloseHandle(HANDLE handle);

// How a call that hands out a handle fails: the last error set, and
// INVALID_HANDLE_VALUE.
inline HANDLE FailHandle(uint32_t code) {
  return FailWith(code, INVALID_HANDLE_VALUE);
}

// Closes a handle when it goes out of scope, leaving the thread's last error
// as the work with the handle left it.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE handle) : handle_(handle) {}
  ~HandleCloser() {
    const KeepLastError keep;
    CloseHandle(handle_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  HANDLE handle_;
};

}  // namespace qm::os

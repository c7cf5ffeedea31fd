#pragma once

#include <cstdint>

// The calling thread's last error, as Win32 keeps it: OS-layer calls that
// report failure through a return value leave the reason here.
namespace qm::os {

uint32_t GetLastError();
void SetLastError(uint32_t code);

// Sets the last error and answers false: how a call reports its failure.
inline bool FailWith(uint32_t code) {
  SetLastError(code);
  return false;
}

// The same for a call that answers something else on failure (a handle, a
// pointer): sets the last error and answers `failure`.
template <typename T>
T FailWith(uint32_t code, T failure) {
  SetLastError(code);
  return failure;
}

// How a call that worked out a Win32 error ends: true for success (0), else
// false with the error as the last error.
inline bool SucceedOrFail(uint32_t error) {
  return error == 0 || FailWith(error);
}

// Puts the last error back as it was when the object was made, for calls
// (closing a handle, switching a privilege back) that must not change the
// reason a caller reports.
class KeepLastError {
 public:
  KeepLastError() : code_(GetLastError()) {}
  ~KeepLastError() { SetLastError(code_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  const uint32_t code_;
};

}  // namespace qm::os

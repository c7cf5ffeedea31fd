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

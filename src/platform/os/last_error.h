#pragma once

#include <cstdint>

// The calling thread's last error, as Win32 keeps it: OS-layer calls that
// report failure through a return value leave the reason here.
namespace qm::os {

uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace qm::os

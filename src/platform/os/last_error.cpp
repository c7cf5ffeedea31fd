/*
 * Each thread holds its own last error, zero until first set.
 */
#include "platform/os/last_error.h"

namespace qm::os {
namespace {

thread_local uint32_t lastError = 0;

}  // namespace

uint32_t GetLastError() {
  return lastError;
}

void SetLastError(uint32_t code) {
  lastError = code;
}

}  // namespace qm::os

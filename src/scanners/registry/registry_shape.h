#pragma once

#include <cstdint>

namespace qm::scanners {

// What a registry definition asks for, and what a registry hit names (the
// first three).
enum class TRegistryShape : std::uint8_t {
  rsKey = 0,        // a key
  rsValue = 1,      // a value
  rsValueData = 2,  // a value whose data matches a mask
  rsLspString = 3,  // a provider-file mask, used by the Winsock catalogue check only
};

}  // namespace qm::scanners

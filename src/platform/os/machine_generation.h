#pragma once

#include <cstdint>

// Which machine the program works on can change at run time (the tools'
// machine option, tests). State kept per machine (loaded hives, open keys,
// cached folders) notes this number and starts afresh when it has grown.
namespace qm::os {

std::uint64_t MachineGeneration();

}  // namespace qm::os

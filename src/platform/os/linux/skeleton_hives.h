#pragma once

#include <cstdint>

#include "platform/os/linux/hive.h"

// The registry of a fresh Windows XP machine, as far as the program and the
// system read it: one builder per hive file, every key written at `now`
// (FILETIME ticks).
namespace qm::os::skeleton {

hive::Hive MachineHive(std::uint64_t now);      // system.reg
hive::Hive UserHive(std::uint64_t now);         // user.reg
hive::Hive DefaultUserHive(std::uint64_t now);  // userdef.reg

}  // namespace qm::os::skeleton

#pragma once

#include <cstdint>
#include <string_view>

#include "platform/os/handle.h"

// Ending processes and running programs to their end.
namespace qm::platform {

// Ends the process with exit code 0; with `usePrivilege` the debug privilege
// is enabled for the call (the end is forceful) and disabled again after it,
// whatever happened. The result is whether the process was ended; on
// failure the termination's reason is the last error.
bool TerminateWithPrivilege(os::HANDLE process, bool usePrivilege);

// Starts a program (a Windows path, or a bare name found in the program's
// folder or the system folder) with Windows command-line parameters and
// waits until it has ended. False when it cannot start. `extraFlags` are
// added to the execute call's mask.
bool RunAndWait(std::u16string_view program, std::u16string_view parameters, int showMode,
                std::uint32_t extraFlags);

// The same with a time limit: a program still running after `milliseconds`
// is ended (TerminateWithPrivilege with the privilege) and the result is
// false.
bool RunAndWaitLimited(std::u16string_view program, std::u16string_view parameters, int showMode,
                       std::uint32_t milliseconds, std::uint32_t extraFlags);

}  // namespace qm::platform

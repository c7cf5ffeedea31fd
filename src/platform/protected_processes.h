#pragma once

#include <string_view>

// Programs that must never be ended: ending them would take the system down.
namespace qm::platform {

// True for svchost.exe, lsass.exe and winlogon.exe in the system folder; on
// the 95/98/ME family also for ddhelp.exe in the system folder and
// explorer.exe in the Windows folder; and for the image of the host's first
// process (pid 1), which the machine shares. Compared without regard to
// case.
bool IsProtectedSystemProcess(std::string_view path);

}  // namespace qm::platform

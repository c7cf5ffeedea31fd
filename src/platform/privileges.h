#pragma once

#include <string_view>

// Switching privileges of the program's own process.
namespace qm::platform {

// Enables the shutdown privilege; the outcome is not reported.
void EnableShutdownPrivilege();

// Enables or disables one privilege ("SeDebugPrivilege"). Only on the NT
// family (asked afresh), else false. True when the adjustment succeeded;
// otherwise the reason stays the last error.
bool SetPrivilege(std::string_view name, bool enable);
bool SetDebugPrivilege(bool enable);

}  // namespace qm::platform

/*
 * Adjusts privileges on the program's own process token. Both functions open the token, look the
 * privilege name up and adjust it. A HandleCloser closes the token on every return after it was
 * opened.
 */
#include "platform/privileges.h"

#include "platform/os/handle.h"
#include "platform/os/last_error.h"
#include "platform/os/processes.h"
#include "platform/os/security.h"
#include "platform/os/system_version.h"
#include "platform/os/win32_errors.h"

namespace qm::platform {

void EnableShutdownPrivilege() {
  os::HANDLE token = 0;
  if (!os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY,
                            &token)) {
    return;
  }
  const os::HandleCloser closeToken(token);
  os::Luid luid;
  if (os::LookupPrivilegeValueA("", "SeShutdownPrivilege", &luid)) {
    os::AdjustTokenPrivilege(token, luid, os::SE_PRIVILEGE_ENABLED);
  }
}

bool SetPrivilege(std::string_view name, bool enable) {
  // Asked every time: the machine root (and so its version) may change.
  os::OsVersionInfo version;
  if (!os::GetVersionInfo(version)) return false;
  // Other platform ids are refused before any token call.
  if (version.PlatformId != os::VER_PLATFORM_WIN32_NT) {
    // The 95/98/ME family has no tokens.
    return os::FailWith(os::ERROR_CALL_NOT_IMPLEMENTED);
  }
  os::HANDLE token = 0;
  if (!os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY,
                            &token)) {
    return false;
  }
  const os::HandleCloser closeToken(token);
  os::Luid luid;
  return os::LookupPrivilegeValueA("", name, &luid) &&
         os::AdjustTokenPrivilege(token, luid, enable ? os::SE_PRIVILEGE_ENABLED : 0);
}

bool SetDebugPrivilege(bool enable) {
  return SetPrivilege("SeDebugPrivilege", enable);
}

}  // namespace qm::platform

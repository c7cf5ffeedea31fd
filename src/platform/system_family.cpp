/*
 * Tells the NT family from Windows 95/98/ME; a failed version read counts as NT.
 */
#include "platform/system_family.h"

#include "platform/os/system_version.h"

namespace qm::platform {

bool IsNTPlatform() {
  os::OsVersionInfo info;
  return !os::GetVersionInfo(info) || info.PlatformId != os::VER_PLATFORM_WIN32_WINDOWS;
}

}  // namespace qm::platform

#include "platform/system_family.h"

#include "platform/os/system_version.h"

namespace qm::platform {

bool IsNTPlatform() { return os::GetVersionInfo().PlatformId != os::VER_PLATFORM_WIN32_WINDOWS; }

}  // namespace qm::platform

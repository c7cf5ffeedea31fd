#include "platform/os/system_version.h"

namespace qm::os {

OsVersionInfo GetVersionInfo() {
  // A machine root's version lives in its registry, which this layer does
  // not read yet; until it does, every root is the Windows XP (NT family)
  // that a fresh root is set up as.
  return {5, 1, 2600, VER_PLATFORM_WIN32_NT, {}};
}

}  // namespace qm::os

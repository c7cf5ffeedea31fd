#include "core/hit_kinds.h"

namespace qm::core {

int CategoryOfHitKind(std::int32_t hitKind) {
  switch (hitKind) {
    case kFileHitKind:
    case kFolderHitKind:
      return kFilesCategory;
    case kRegistryKeyHitKind:
    case kRegistryValueHitKind:
    case 9:  // no hit class uses it; counted with the registry
      return kRegistryCategory;
    case kCookieHitKind:
      return kCookiesCategory;
    case kHostsHitKind:
      return kHostsCategory;
    case kProcessHitKind:
    case 8:  // no hit class uses it; counted with the processes
      return kProcessesCategory;
    default:
      return kOtherCategory;
  }
}

}  // namespace qm::core

#include "core/hit_kinds.h"

namespace qm::core {

TCategory CategoryOfHitKind(std::int32_t hitKind) {
  switch (hitKind) {
    case kFileHitKind:
    case kFolderHitKind:
      return TCategory::Files;
    case kRegistryKeyHitKind:
    case kRegistryValueHitKind:
    case 9:  // no hit class uses it; counted with the registry
      return TCategory::Registry;
    case kCookieHitKind:
      return TCategory::Cookies;
    case kHostsHitKind:
      return TCategory::Hosts;
    case kProcessHitKind:
    case 8:  // no hit class uses it; counted with the processes
      return TCategory::Processes;
    default:
      return TCategory::Other;
  }
}

}  // namespace qm::core

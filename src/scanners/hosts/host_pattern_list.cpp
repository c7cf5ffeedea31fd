#include "scanners/hosts/host_pattern_list.h"

#include "core/hit_kinds.h"
#include "scanners/hosts/host_pattern.h"
#include "scanners/hosts/hosts_search_thread.h"

namespace qm::scanners {

std::unique_ptr<core::TClsFindEntry> THostPatternList::CreateEntry(const core::TDbRecord& record) {
  return THostPattern::FromRecord(record);
}

std::unique_ptr<core::TOperationThread> THostPatternList::CreateThread(int mode, bool suspended) {
  return std::make_unique<THostsSearchThread>(suspended, this, mode);
}

int THostPatternList::Category() const {
  return core::kHostsCategory;
}

}  // namespace qm::scanners

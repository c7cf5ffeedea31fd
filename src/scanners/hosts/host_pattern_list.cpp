/*
 * Turns the list's own "H" patterns into the shared index that a search reads, and starts the
 * hosts search thread for this list. BuildIndex keeps each pattern's masks and record at the same
 * position, so the pattern number in a match picks its record.
 */
#include "scanners/hosts/host_pattern_list.h"

#include "scanners/hosts/hosts_search_thread.h"

namespace qm::scanners {

std::unique_ptr<THostPattern> THostPatternList::CreatePattern(const core::TDbRecord& record) {
  return THostPattern::FromRecord(record);
}

std::shared_ptr<const THostsIndex> THostPatternList::BuildIndex() const {
  std::vector<THostMasks> masks;
  std::vector<const core::TDbRecord*> records;
  for (const THostPattern& pattern : OwnPatterns()) {
    masks.push_back({pattern.AddressMask, pattern.HostMask});
    records.push_back(pattern.Record);
  }
  // Records[i] belongs to the masks at position i, because both vectors were filled in the same
  // loop.
  auto index = std::make_shared<THostsIndex>(masks);
  index->Records = std::move(records);
  return index;
}

std::unique_ptr<core::TOperationThread> THostPatternList::CreateThread(core::TOperation mode,
                                                                       bool suspended) {
  return std::make_unique<THostsSearchThread>(suspended, this, mode);
}

}  // namespace qm::scanners

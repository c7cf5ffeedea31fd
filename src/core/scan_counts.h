#pragma once

#include <array>
#include <vector>

#include "core/entry_list.h"
#include "core/scan_collection.h"

// Counts over the six collections, in category order (registry, files,
// cookies, processes, hosts, bundles); a missing collection counts nothing.
// The scan wizard, its removal report and qmscan share them.
namespace qm::core {

using TCollectionsByCategory = std::array<TColEntries*, 6>;

// Hits of the category (0: of every category) neither Hidden nor Excluded.
int CountFound(const TCollectionsByCategory& collections, int category);
// Category 0: every hit of the lists, whatever its state. Otherwise the
// hits of that category that are Selected and not Hidden.
int CountSelected(const TCollectionsByCategory& collections, int category);
// The found count over each collection's failed list.
int CountFailed(const TCollectionsByCategory& collections, int category);

// What a cleaning removed and what failed, per category (index 0 the sum).
struct TRemovalTally {
  std::array<int, 7> Deleted{};   // selected minus failed
  std::vector<TDataHit*> FailedItems;  // registry, file, cookie, process, hosts, bundle order
};
TRemovalTally TallyRemoval(const TCollectionsByCategory& collections);

}  // namespace qm::core

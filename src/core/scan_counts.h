#pragma once

#include <array>
#include <vector>

#include "core/entry_list.h"
#include "core/hit_kinds.h"
#include "core/scan_collection.h"

// Counts over the six collections, in category order (registry, files,
// cookies, processes, hosts, bundles); a missing collection counts nothing.
// The scan run and its removal report share them.
namespace qm::core {

using TCollectionsByCategory = std::array<TColEntries*, 6>;

// Hits of the category (All: of every category) neither Hidden nor Excluded.
int CountFound(const TCollectionsByCategory& collections, TCategory category);
// Category All: every hit of the lists, whatever its state. Otherwise the
// hits of that category that are Selected and not Hidden.
int CountSelected(const TCollectionsByCategory& collections, TCategory category);
// The found count over each collection's failed list.
int CountFailed(const TCollectionsByCategory& collections, TCategory category);

// What a cleaning removed and what failed, per category (index 0 the sum).
struct TRemovalTally {
  std::array<int, 7> Deleted{};        // selected minus failed
  std::vector<TDataHit*> FailedItems;  // registry, file, cookie, process, hosts, bundle order
};
TRemovalTally TallyRemoval(const TCollectionsByCategory& collections);

}  // namespace qm::core

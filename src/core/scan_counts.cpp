/*
 * Sums per-category hit counts over the six-slot collection array, skipping null slots, and builds
 * the removal tally from those sums.
 */
#include "core/scan_counts.h"

namespace qm::core {
namespace {

// The sum of one count over the collections that exist.
template <typename Count>
int Sum(const TCollectionsByCategory& collections, Count count) {
  int total = 0;
  for (const TColEntries* collection : collections) {
    // A null slot adds nothing to the total.
    if (collection != nullptr) total += count(*collection);
  }
  return total;
}

}  // namespace

int CountFound(const TCollectionsByCategory& collections, TCategory category) {
  return Sum(collections,
             [category](const TColEntries& c) { return c.Hits.CountRemaining(category); });
}

int CountSelected(const TCollectionsByCategory& collections, TCategory category) {
  return Sum(collections,
             [category](const TColEntries& c) { return c.Hits.CountSelected(category); });
}

int CountFailed(const TCollectionsByCategory& collections, TCategory category) {
  return Sum(collections,
             [category](const TColEntries& c) { return c.FailedHits.CountRemaining(category); });
}

TRemovalTally TallyRemoval(const TCollectionsByCategory& collections) {
  TRemovalTally tally;
  for (const TCategory category : kCategories) {
    const std::size_t index = CategoryIndex(category);
    // Example: 5 selected and 2 failed file hits give 3 deleted, and that 3 is also added into
    // Deleted[0].
    tally.Deleted[index] =
        CountSelected(collections, category) - CountFailed(collections, category);
    tally.Deleted[0] += tally.Deleted[index];
  }
  for (const TColEntries* collection : collections) {
    if (collection == nullptr) continue;
    // Failed hits are gathered collection by collection in array order; they stay owned by each
    // collection's Hits.
    for (TDataHit* hit : collection->FailedHits) tally.FailedItems.push_back(hit);
  }
  return tally;
}

}  // namespace qm::core

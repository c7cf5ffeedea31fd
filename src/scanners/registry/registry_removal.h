#pragma once

#include "core/data_hit.h"
#include "core/operation_thread.h"

// Removing what a registry hit names, after backing it up into the backup
// set of the cleaning: a key with everything below it, or one value. The
// start and search page values of Internet Explorer's main key are written
// back with a harmless address instead of being left empty: the start pages
// with a blank page, the search pages with Internet Explorer's standard
// search page (os/windows_keys.h).
namespace qm::scanners {

// Removes the hit when it is a registry hit that is Selected and not
// Excluded; does nothing for any other hit. Runs in the collection's worker
// during a removal. What cannot be removed is logged through the thread and
// added to the collection's FailedHits; a key or value already gone counts
// as removed.
void RemoveRegistryHit(core::TOperationThread& thread, core::TDataHit& hit);

}  // namespace qm::scanners

#pragma once

#include <string>
#include <vector>

#include "core/data_hit.h"

namespace qm::qmscan {

// The log entry the what-to-clean list writes once it is built: "Scan
// result: " and, row by row in the list's order (one group row per threat,
// groups sorted by threat name without regard to case, the items of a group
// newest first), CR LF TAB for a group row and record key, ": ", kind
// caption, ": ", escaped description, CR LF TAB for an item row; "Scan
// result: <Nothing found>" for no hit. `shownHits` in gather order.
std::string ScanResultLogText(const std::vector<core::TDataHit*>& shownHits);

}  // namespace qm::qmscan

#pragma once

#include <string>
#include <vector>

#include "core/data_hit.h"

// The rows of the what-to-clean list, as the scan wizard inserts them for
// the hits it shows: one group row per threat, groups ordered by threat
// name without regard to case (a new threat goes before the first group
// whose name compares greater, else at the end), and each hit as an item
// row directly below its group row, so the items of a group stand newest
// first. The grid of the windows and the log's scan result are made from
// the same rows.
namespace qm::app {

struct TWhatToCleanRow {
  std::string GroupName;               // the threat name (group rows)
  const core::TDbRecord* Record = nullptr;  // the record that made the group, or the hit's
  core::TDataHit* Hit = nullptr;       // an item row's hit; nothing for a group row
};

// `shownHits` in gather order (hidden and excluded hits already left out).
std::vector<TWhatToCleanRow> WhatToCleanRows(const std::vector<core::TDataHit*>& shownHits);

// The log entry written once the list is built: "Scan result: " and, row
// by row, CR LF TAB for a group row and record key, ": ", kind caption,
// ": ", escaped description, CR LF TAB for an item row; "Scan result:
// <Nothing found>" for no row.
std::string ScanResultLogText(const std::vector<TWhatToCleanRow>& rows);

}  // namespace qm::app

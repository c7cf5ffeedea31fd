/*
 * Turns the shown hits into grouped list rows and writes those rows as the log's scan-result text.
 * Group rows carry only a name; item rows carry their hit.
 */
#include "app/what_to_clean.h"

#include <cstddef>

#include "platform/base/ascii_case.h"
#include "platform/transport_form.h"

namespace qm::app {
namespace {

std::string ThreatName(const core::TDataHit& hit) {
  // A hit without a record falls into a group with an empty name.
  return hit.Record != nullptr ? std::string(hit.Record->Name()) : std::string();
}

}  // namespace

std::vector<TWhatToCleanRow> WhatToCleanRows(const std::vector<core::TDataHit*>& shownHits) {
  std::vector<TWhatToCleanRow> rows;
  for (core::TDataHit* hit : shownHits) {
    const std::string name = ThreatName(*hit);
    std::ptrdiff_t group = -1;
    std::ptrdiff_t insertAt = -1;
    // Only group rows are compared. The search stops at an exact name match, and otherwise it
    // notes the first group that compares greater. Matching is exact but ordering ignores case, so
    // "Foo" and "foo" make two groups.
    for (std::size_t i = 0; i < rows.size() && group < 0; ++i) {
      if (rows[i].Hit != nullptr) continue;
      if (rows[i].GroupName == name) {
        group = static_cast<std::ptrdiff_t>(i);
      } else if (insertAt < 0 && platform::AsciiCompareText(rows[i].GroupName, name) > 0) {
        insertAt = static_cast<std::ptrdiff_t>(i);
      }
    }
    if (group < 0) {
      group = insertAt < 0 ? static_cast<std::ptrdiff_t>(rows.size()) : insertAt;
      rows.insert(rows.begin() + group, TWhatToCleanRow{name, hit->Record, nullptr});
    }
    // Each item goes directly under its group row. For hits with threats b, a, b the rows become
    // a, hit 2, b, hit 3, hit 1.
    rows.insert(rows.begin() + group + 1, TWhatToCleanRow{{}, hit->Record, hit});
  }
  return rows;
}

std::string ScanResultLogText(const std::vector<TWhatToCleanRow>& rows) {
  if (rows.empty()) return "Scan result: <Nothing found>";
  std::string text = "Scan result: \r\n\t";
  for (const TWhatToCleanRow& row : rows) {
    if (row.Hit != nullptr) {
      text += row.Hit->GetRecordId();
      text += ": ";
      text += row.Hit->GetKindCaption();
      text += ": ";
      // The description is turned from transport form back to text, then escaped before it joins
      // the log.
      text += platform::Escape(platform::FromTransport(row.Hit->GetDescription()));
    }
    text += "\r\n\t";
  }
  return text;
}

}  // namespace qm::app

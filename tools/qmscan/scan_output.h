#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/scan_kinds.h"
#include "app/scan_run.h"
#include "core/data_hit.h"

// What qmscan prints: the shown hits one per line, the summaries, or the
// whole run as one JSON document. Texts are UTF-8.
namespace qm::qmscan {

// What a cleaning did.
struct TCleanOutcome {
  bool RemovalRan = false;         // something was chosen, so the removals ran
  app::TRemovalReport Report;      // per category, and the items that failed
  std::optional<std::string> Archive;  // host path (UTF-8) of the archive written
  std::string ArchiveError;            // why an archive that was due was not written
};

struct TScanReport {
  std::string Machine;       // host path of the machine root
  std::string DatabaseFile;  // host path of qrm2.dat
  std::string DatabaseDate;  // as the database gives it (8-bit)
  int DatabaseRecords = 0;
  std::vector<const app::TScanKind*> Kinds;        // scanned
  std::vector<const app::TScanKind*> Unavailable;  // chosen but not built
  std::vector<core::TDataHit*> Hits;               // shown, in gather order
  int Excluded = 0;
  const TCleanOutcome* Clean = nullptr;  // nothing without a cleaning
  // A dry run's hits that a cleaning would remove, in its order.
  const std::vector<core::TDataHit*>* WouldRemove = nullptr;
};

// Record Id, TAB, kind caption, TAB, description; one line per hit.
void WriteHitLines(std::ostream& out, const std::vector<core::TDataHit*>& hits);

// A dry run: "Would remove:", TAB and the hit's line, one per hit.
void WritePlannedRemovals(std::ostream& out, const std::vector<core::TDataHit*>& hits);

// "3 item(s) found" and, when some were, ", 1 excluded".
void WriteScanSummary(std::ostream& out, int found, int excluded);

// Per category (All items, Registry, ..., Other) found, removed and failed,
// or "skipped"; then the items that could not be removed and the archive.
void WriteCleanSummary(std::ostream& out, const TCleanOutcome& outcome);

// The run as one JSON document (indented, ending in a line break).
std::string ScanJsonText(const TScanReport& report);

}  // namespace qm::qmscan

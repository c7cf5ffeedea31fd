#pragma once

// The "Scan Record" settings the status page shows, kept up to date as the
// scan wizard keeps them. A failed write throws platform::SettingsWriteError.
namespace qm::app {

// A scan finished now: "TotalScans" + 1, "LastScanTime" := now as
// "mm/dd/yyyy hh:mm:ss".
void RecordScan();

// A cleaning removed `removed` items: "TotalRemoved" + removed.
void RecordRemoved(int removed);

}  // namespace qm::app

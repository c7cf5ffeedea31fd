#pragma once

#include <string>
#include <vector>

// The folders the file scan walks, as the user ticked them in the folder
// tree: one value "ScanLocations" of HKLM\Software\Quellmark, the folders
// UTF-8 encoded and separated by CR LF in a single REG_MULTI_SZ text.
namespace qm::app {

// The stored folders (non-empty lines), empty when none are stored.
std::vector<std::u16string> ReadScanLocations();
// Replaces the stored folders; false when the value could not be written.
bool WriteScanLocations(const std::vector<std::u16string>& folders);

// What the file scan walks: the trimmed folders joined by ";", or, when that
// is empty, the root of every drive that is not a network drive and whose
// folder lies inside the machine.
std::u16string ScanLocationsText(const std::vector<std::u16string>& folders);

}  // namespace qm::app

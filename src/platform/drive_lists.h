#pragma once

#include <string>
#include <vector>

#include "platform/wide_string_list.h"

// The machine's drives as lists of roots ("C:\").
namespace qm::platform {

// Clears the list and adds every drive root, in the system's order. Nothing
// happens without a list.
void GetDrives(std::vector<std::string>* list);
void GetDrivesW(TWideStringList* list);

// GetDrives without the network drives.
void GetLocalDrives(std::vector<std::string>* list);

}  // namespace qm::platform

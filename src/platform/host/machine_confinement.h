#pragma once

#include <filesystem>

// Whether a host path stays inside the machine root. Paths taken from the
// machine's own data (queued file operations, delfile's list) are written
// by whatever runs on the machine; an operation on them must never reach
// the host outside the machine, through a drive such as z: -> / or through
// a link inside drive_c that points out.
namespace qm::os {

enum class MachinePlace {
  Inside,         // the entry lies inside the machine root
  Outside,        // the path leads out of the machine root
  FolderMissing,  // the folder holding the entry cannot be resolved
};

// Where the entry a host path names lies: its folder, with every link
// resolved, must be the canonical machine root or lie below it. The last
// component itself is not followed, since deleting or renaming a link
// touches the link, not its target.
MachinePlace PlaceInMachine(const std::filesystem::path& hostPath);

}  // namespace qm::os

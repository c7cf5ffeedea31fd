#pragma once

#include <string>
#include <vector>

// What the machine does when it starts, before any program runs.
namespace qm::os {

struct MachineStartResult {
  int Carried = 0;                    // operations done (deleted or moved)
  std::vector<std::string> Problems;  // one log line per operation that failed or was refused
};

// Carries out and clears PendingFileRenameOperations (the delayed MoveFileEx
// operations, in their order), then retries the deletions that delfile kept
// for this moment. Operations on paths that lead out of the machine root are
// refused, never carried out.
MachineStartResult RunMachineStart();

}  // namespace qm::os

#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

// The delfile stand-in's work: a file of the machine is deleted now, or, when
// that fails, kept in the machine's list for its next start
// (pending_deletions.h). Paths that lead out of the machine root are refused.
namespace qm::os {

enum class DeletionOutcome {
  Deleted,       // gone now
  Queued,        // kept for the next machine start; DeleteError says why not now
  NothingThere,  // the file does not exist
  Unresolvable,  // the path names no place of the machine; Error says why
  LeadsOut,      // the path leads out of the machine root; refused
  Unreachable,   // the entry cannot be examined; Error says why
  IsFolder,      // only files are deleted
  Failed,        // neither deleted nor kept; DeleteError and Error say why
};

struct DeletionResult {
  DeletionOutcome Outcome = DeletionOutcome::Failed;
  std::uint32_t Error = 0;         // Win32 error of the step that failed
  std::uint32_t DeleteError = 0;   // why the deletion now failed
  std::filesystem::path HostPath;  // where the path led, when it resolved
};

// A read-only file loses the attribute before the deletion; a link is deleted
// itself, and its target keeps its attributes.
DeletionResult DeleteNowOrAtMachineStart(std::u16string_view windowsPath);

}  // namespace qm::os

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A restart of a machine root never touches the host: once the program has
// ended, the helper program completes it (the machine start of
// machine_start.h, then the program's own RunOnce command). No other Run or
// RunOnce entry is run.
namespace qm::os {

struct MachineRestartResult {
  int Carried = 0;                    // file operations of the machine start done
  std::vector<std::string> Problems;  // one line for each thing refused or failed
  std::u16string StartedCommand;      // the program's RunOnce command; empty: none found
  uint32_t StartError = 0;            // why it could not start (0: it started)
};

// The helper's work once the program has ended: RunMachineStart, then the
// RunOnce values of HKLM and then HKCU
// (Software\Microsoft\Windows\CurrentVersion\RunOnce): the first one whose
// program is `program` (the same file) is deleted and then started, with
// the program's words of its command line. Others stay untouched. A value
// that cannot be deleted is not started (it would run at every start).
MachineRestartResult CompleteMachineRestart(std::u16string_view program);

}  // namespace qm::os

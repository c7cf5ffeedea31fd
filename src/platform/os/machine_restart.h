#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Restarting the machine. On a machine root this never touches the host:
// the program ends, the machine start runs (machine_start.h), and the
// program starts again with the command line of its own RunOnce value.
// No other Run or RunOnce entry is run.
namespace qm::os {

// Starts the restart: a helper program ("qmrestart", from the program's
// own folder) waits until this process has ended, then completes it. Then
// the program is asked to end through the session-end handler. False with
// the last error when the helper cannot start, or when the program lies on
// no drive of the machine (ERROR_PATH_NOT_FOUND); nothing else happens then.
// A restart under way already only asks the program to end again.
bool RestartMachine();

// What ends the program when the machine restarts: the program closes its
// windows and saves its settings. Without a handler the process exits
// with code 0 (std::exit).
void SetSessionEndHandler(std::function<void()> handler);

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

#include "platform/running_programs.h"

#include <string>

#include "platform/os/event.h"
#include "platform/os/last_error.h"
#include "platform/os/processes.h"
#include "platform/os/program_start.h"
#include "platform/privileges.h"

namespace qm::platform {
namespace {

// How long a program ended at its limit is given to go before its handle is
// closed anyway (it is reaped whenever it goes).
constexpr std::uint32_t kEndGraceMilliseconds = 2000;

// Starts the program with its handle; 0 when it cannot start.
os::HANDLE Start(std::u16string_view program, std::u16string_view parameters, int showMode,
                 std::uint32_t extraFlags) {
  os::ShellExecuteInfoW info;
  info.Mask = os::SEE_MASK_NOCLOSEPROCESS | extraFlags;
  info.File = std::u16string(program);
  info.Parameters = std::u16string(parameters);
  info.Show = showMode;
  if (!os::ShellExecuteExW(info)) return 0;
  return info.Process;
}

}  // namespace

bool TerminateWithPrivilege(os::HANDLE process, bool usePrivilege) {
  if (usePrivilege) SetDebugPrivilege(true);
  const bool ended = os::TerminateProcess(process, 0);
  if (usePrivilege) {
    const os::KeepLastError keep;  // the termination's reason, not the switch's
    SetDebugPrivilege(false);
  }
  return ended;
}

bool RunAndWait(std::u16string_view program, std::u16string_view parameters, int showMode,
                std::uint32_t extraFlags) {
  return RunAndWaitLimited(program, parameters, showMode, os::INFINITE, extraFlags);
}

bool RunAndWaitLimited(std::u16string_view program, std::u16string_view parameters, int showMode,
                       std::uint32_t milliseconds, std::uint32_t extraFlags) {
  const os::HANDLE process = Start(program, parameters, showMode, extraFlags);
  if (process == 0) return false;
  bool finished = os::WaitForSingleObject(process, milliseconds) == os::WAIT_OBJECT_0;
  if (!finished) {
    TerminateWithPrivilege(process, true);
    os::WaitForSingleObject(process, kEndGraceMilliseconds);
  }
  os::CloseHandle(process);
  return finished;
}

}  // namespace qm::platform

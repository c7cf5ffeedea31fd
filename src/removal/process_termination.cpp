/*
 * Ends the process of a selected process hit, after refusing Windows Explorer, protected system
 * processes and the program's own process. EndProcess opens the process for termination and holds
 * the debug privilege only for a forceful end; a guard switches it off on every return.
 * TerminateProcessHit logs each attempt and its outcome. On failure it stores the reason on the
 * hit and adds the hit to the owner collection's FailedHits once. Exceptions are caught and
 * logged, so one hit cannot break the removal run.
 */
#include "removal/process_termination.h"

#include <fmt/printf.h>

#include <exception>
#include <string>

#include "core/scan_collection.h"
#include "platform/base/log_sink.h"
#include "platform/os/handle.h"
#include "platform/os/last_error.h"
#include "platform/os/processes.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/privileges.h"
#include "platform/protected_processes.h"
#include "platform/text_matching.h"

namespace qm::removal {
namespace {

// The debug privilege is on only for a forceful end, and off again
// whatever happens.
class DebugPrivilegeFor {
 public:
  explicit DebugPrivilegeFor(bool force) { platform::SetDebugPrivilege(force); }
  ~DebugPrivilegeFor() {
    // Keeps the last error the caller sees as that of the termination, not that of switching the
    // privilege off.
    const os::KeepLastError keep;
    platform::SetDebugPrivilege(false);
  }
  DebugPrivilegeFor(const DebugPrivilegeFor&) = delete;
  DebugPrivilegeFor& operator=(const DebugPrivilegeFor&) = delete;
};

// Ends the process; false with the reason when it still runs.
bool EndProcess(std::int32_t processId, bool force, std::string& reason) {
  const DebugPrivilegeFor privilege(force);
  const os::HANDLE process =
      os::OpenProcess(os::PROCESS_TERMINATE, static_cast<std::uint32_t>(processId));
  // OpenProcess gives 0 on failure; the error then tells an ended process apart from a refusal.
  if (process == 0) {
    const std::uint32_t error = os::GetLastError();
    // The process has ended before we came to it.
    if (error == os::ERROR_INVALID_PARAMETER) return true;
    reason = "OpenProcess failed: " + os::SystemErrorText(error);
    return false;
  }
  // Closes the process handle on both returns below.
  const os::HandleCloser closer(process);
  // The ended process gets exit code 1.
  if (os::TerminateProcess(process, 1)) return true;
  reason = fmt::sprintf("TerminateProcess() failed: %s", os::SystemErrorText(os::GetLastError()));
  return false;
}

}  // namespace

void TerminateProcessHit(core::TOperationThread& thread, core::TDataHit& hit,
                         std::int32_t processId, std::string_view processPath, bool imageMatched) {
  if (!hit.Selected || hit.Excluded) return;
  try {
    const std::string path(processPath);
    bool ended = false;
    std::string reason;
    // Matches any path ending in Explorer.exe, whatever folder it is in.
    if (platform::WildcardMatch("*Explorer.exe", path)) {
      reason = "Killing of Windows Explorer is not safe";
    } else if (platform::IsProtectedSystemProcess(path)) {
      reason = "Killing of system process " + path + " is not safe";
    } else if (processId == thread.OwnProcessId) {
      reason = "Cannot kill own process";
    } else {
      WriteLog(fmt::sprintf("Attempting to kill process %d: %s (%s)", processId, path,
                            imageMatched ? "force" : "normal"));
      // A hit whose image matched is ended forcefully, with the debug privilege.
      ended = EndProcess(processId, imageMatched, reason);
    }
    if (ended) {
      WriteLog(fmt::sprintf("Process %d (%s) terminated", processId, path));
      return;
    }
    hit.FailureText = reason;
    // The Contains check keeps a hit listed once when the same hit fails again.
    if (!thread.Owner->FailedHits.Contains(&hit)) thread.Owner->FailedHits.Add(&hit);
    WriteLog(fmt::sprintf("Process %d (%s) not killed: %s", processId, path, reason));
  } catch (const std::exception& error) {
    WriteLog(std::string("Exception during process cleanup: ") + error.what());
  }
}

}  // namespace qm::removal

#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/linux/file_descriptor.h"
#include "platform/os/linux/handle_table.h"
#include "platform/os/processes.h"

// What a process handle stands for: one host process, held through a pidfd
// so that the handle keeps naming it even after its id is reused.
namespace qm::os {

struct ModuleRecord {
  HMODULE Base = 0;
  std::u16string WindowsPath;
};

class ProcessObject : public HandleObject {
 public:
  // Takes ownership of pidfd (closed in the destructor).
  ProcessObject(pid_t pid, int pidfd, uint32_t access, bool isOurChild);
  ~ProcessObject() override;

  pid_t Pid() const { return pid_; }
  int PidFd() const { return pidfd_; }
  uint32_t Access() const { return access_; }
  // True for a program this process started (see program_start.h): only
  // then the host tells us its exit status, and we must reap it.
  bool IsOurChild() const { return isOurChild_; }

  // True once the process has ended (also before it is reaped).
  bool HasEnded() const;

  // The exit code TerminateProcess asked for, once it signalled the process.
  void NoteTerminationCode(uint32_t exitCode);
  std::optional<uint32_t> TerminationCode() const;

  // The exit status once known (a child reaped by a wait), else nothing.
  void NoteExitCode(uint32_t exitCode);
  std::optional<uint32_t> ExitCode() const;

  // The modules of the latest EnumProcessModules on this handle.
  void SetModules(std::vector<ModuleRecord> modules);
  std::vector<ModuleRecord> Modules() const;
  bool HasModules() const;

 private:
  const pid_t pid_;
  const int pidfd_;
  const FileDescriptor pidfdOwner_;  // closes pidfd_ with the object
  const uint32_t access_;
  const bool isOurChild_;
  mutable std::mutex lock_;
  std::optional<uint32_t> terminationCode_;
  std::optional<uint32_t> exitCode_;
  std::optional<std::vector<ModuleRecord>> modules_;
};

// The process object of a handle (the pseudo handle of the own process
// included), or nothing with ERROR_INVALID_HANDLE as the last error.
std::shared_ptr<ProcessObject> FindProcess(HANDLE process);

// ERROR_ACCESS_DENIED (and false) unless the handle was opened with one of
// the rights in `needed`.
bool HasAccess(const ProcessObject& process, uint32_t needed);

// Process descriptors of the host (pidfd_open, pidfd_send_signal): -1 with
// errno on failure. Called as system calls, since this C library declares
// them without C linkage.
int OpenPidFd(pid_t pid);
int SignalPidFd(int pidfd, int signal);

}  // namespace qm::os

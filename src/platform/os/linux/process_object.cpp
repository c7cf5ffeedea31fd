/*
 * Implements the object behind process handles: its pid, an optional pidfd, the granted access,
 * and recorded codes and modules, all guarded by one lock. The current process gets a shared
 * object of its own. FindProcess resolves a handle to that object or to a registered one, setting
 * ERROR_INVALID_HANDLE when neither exists. The pidfd helpers call the raw system calls directly.
 */
#include "platform/os/linux/process_object.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/last_error.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// The object behind GetCurrentProcess(): made on first use, and made again
// in a child created by fork, whose id differs.
std::shared_ptr<ProcessObject> OwnProcess() {
  static std::mutex lock;
  static std::shared_ptr<ProcessObject> own;
  const std::lock_guard guard(lock);
  const pid_t pid = getpid();
  // OpenPidFd may return -1; HasEnded then falls back to kill.
  if (!own || own->Pid() != pid) {
    own = std::make_shared<ProcessObject>(pid, OpenPidFd(pid), PROCESS_ALL_ACCESS, false);
  }
  return own;
}

}  // namespace

ProcessObject::ProcessObject(pid_t pid, int pidfd, uint32_t access, bool isOurChild)
    : pid_(pid), pidfd_(pidfd), pidfdOwner_(pidfd), access_(access), isOurChild_(isOurChild) {}

ProcessObject::~ProcessObject() = default;

bool ProcessObject::HasEnded() const {
  // The calling process never counts as ended. Without a pidfd, kill with signal 0 tests whether
  // the process exists; only ESRCH counts as gone, so a permission error still means alive.
  if (pid_ == getpid()) return false;
  if (pidfd_ < 0) return kill(pid_, 0) != 0 && errno == ESRCH;
  // A process descriptor becomes readable when its process has exited.
  pollfd entry{pidfd_, POLLIN, 0};
  int ready;
  do {
    // A zero timeout makes this a check that returns at once.
    ready = poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void ProcessObject::NoteTerminationCode(uint32_t exitCode) {
  const std::lock_guard guard(lock_);
  terminationCode_ = exitCode;
}

std::optional<uint32_t> ProcessObject::TerminationCode() const {
  const std::lock_guard guard(lock_);
  return terminationCode_;
}

void ProcessObject::NoteExitCode(uint32_t exitCode) {
  const std::lock_guard guard(lock_);
  exitCode_ = exitCode;
}

std::optional<uint32_t> ProcessObject::ExitCode() const {
  const std::lock_guard guard(lock_);
  return exitCode_;
}

void ProcessObject::SetModules(std::vector<ModuleRecord> modules) {
  const std::lock_guard guard(lock_);
  modules_ = std::move(modules);
}

std::vector<ModuleRecord> ProcessObject::Modules() const {
  const std::lock_guard guard(lock_);
  // Before SetModules is called this returns an empty list; HasModules tells the two cases apart.
  return modules_.value_or(std::vector<ModuleRecord>{});
}

bool ProcessObject::HasModules() const {
  const std::lock_guard guard(lock_);
  return modules_.has_value();
}

int OpenPidFd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int SignalPidFd(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::shared_ptr<ProcessObject> FindProcess(HANDLE process) {
  if (process == GetCurrentProcess()) return OwnProcess();
  std::shared_ptr<ProcessObject> object = FindHandle<ProcessObject>(process);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

bool HasAccess(const ProcessObject& process, uint32_t needed) {
  // Any one of the needed bits is enough, not all of them; otherwise ERROR_ACCESS_DENIED is
  // reported through FailWith.
  if ((process.Access() & needed) != 0) return true;
  return FailWith(ERROR_ACCESS_DENIED);
}

}  // namespace qm::os

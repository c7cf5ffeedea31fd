#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/os/event.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/process_object.h"
#include "platform/os/processes.h"
#include "platform/os/win32_errors.h"

// Waiting for processes and their exit codes. A process has ended when its
// pidfd becomes readable; a child of ours is then reaped at once, which is
// also how its exit status is learnt.
namespace qm::os {
namespace {

// The host's convention for a program ended by a signal nobody here asked
// for: a crash must not read as success.
constexpr uint32_t kSignalCodeBase = 128;

// One reaping at a time, so two threads asking about one child cannot both
// try to collect its status.
std::mutex& CollectLock() {
  static std::mutex lock;
  return lock;
}

uint32_t ExitCodeOf(const siginfo_t& info, std::optional<uint32_t> terminationCode) {
  if (terminationCode) return *terminationCode;
  if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status);
  return kSignalCodeBase + static_cast<uint32_t>(info.si_status);
}

// For a process that has ended: its exit code, reaping it when it is our
// child. Noted on the object, so later questions need no host call.
uint32_t CollectExitCode(ProcessObject& process) {
  const std::lock_guard lock(CollectLock());
  if (const auto known = process.ExitCode()) return *known;
  uint32_t code = process.TerminationCode().value_or(0);
  if (process.IsOurChild()) {
    siginfo_t info{};
    int result = 0;
    do {
      result = waitid(P_PIDFD, static_cast<id_t>(process.PidFd()), &info, WEXITED | WNOHANG);
    } while (result < 0 && errno == EINTR);
    // ECHILD: reaped by somebody else, so the status is lost.
    if (result == 0 && info.si_pid != 0) code = ExitCodeOf(info, process.TerminationCode());
  }
  process.NoteExitCode(code);
  return code;
}

enum class WaitOutcome { Ended, TimedOut, Failed };

// Waits until the pidfd is readable (the process has ended) or the time is
// up. A negative descriptor (a process that cannot end while we run: our
// own) just waits out the time.
WaitOutcome WaitForEnd(int pidfd, uint32_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd watched{pidfd, POLLIN, 0};
    const int ready = poll(&watched, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::Failed;
    }
    if (ready > 0) {
      return (watched.revents & POLLNVAL) != 0 ? WaitOutcome::Failed : WaitOutcome::Ended;
    }
    if (milliseconds != INFINITE && Clock::now() >= deadline) return WaitOutcome::TimedOut;
  }
}

}  // namespace

uint32_t WaitForSingleObject(HANDLE process, uint32_t milliseconds) {
  const std::shared_ptr<ProcessObject> object = FindProcess(process);
  if (!object) return WAIT_FAILED;
  if (object->ExitCode()) return WAIT_OBJECT_0;
  switch (WaitForEnd(object->PidFd(), milliseconds)) {
    case WaitOutcome::Ended:
      CollectExitCode(*object);  // a child of ours is reaped here
      return WAIT_OBJECT_0;
    case WaitOutcome::TimedOut:
      return WAIT_TIMEOUT;
    case WaitOutcome::Failed:
      break;
  }
  return FailWith(ERROR_INVALID_HANDLE, WAIT_FAILED);
}

bool GetExitCodeProcess(HANDLE process, uint32_t* exitCode) {
  if (exitCode == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  const std::shared_ptr<ProcessObject> object = FindProcess(process);
  if (!object) return false;
  const bool ended = object->ExitCode().has_value() || object->HasEnded();
  *exitCode = ended ? CollectExitCode(*object) : STILL_ACTIVE;
  return true;
}

}  // namespace qm::os

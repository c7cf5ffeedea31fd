#include "platform/os/linux/child_reaper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qm::os {
namespace {

struct Reaper {
  std::mutex Lock;
  std::vector<int> Children;                            // pidfds
  int WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // tells the watcher the list grew
  bool Watching = false;                                // the watcher thread runs
};

// Never destroyed: the watcher thread may still run while statics go away at
// the end of the process.
Reaper& State() {
  static Reaper* const reaper = new Reaper;
  return *reaper;
}

// True when the child is gone: reaped now, or not ours to reap any more.
bool ReapIfEnded(int pidfd) {
  siginfo_t info{};
  for (;;) {
    if (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0) {
      return info.si_pid != 0;
    }
    if (errno != EINTR) return true;  // ECHILD: reaped already, nothing left to wait for
  }
}

void ReapLocked(Reaper& reaper) {
  std::erase_if(reaper.Children, [](int pidfd) {
    if (!ReapIfEnded(pidfd)) return false;
    close(pidfd);
    return true;
  });
}

// Waits for any of the children to end and reaps it; ends when none is left.
void Watch() {
  Reaper& reaper = State();
  std::vector<pollfd> watched;
  for (;;) {
    {
      const std::lock_guard lock(reaper.Lock);
      ReapLocked(reaper);
      if (reaper.Children.empty()) {
        reaper.Watching = false;
        return;
      }
      watched.assign(1, pollfd{reaper.WakeFd, POLLIN, 0});
      for (const int pidfd : reaper.Children) watched.push_back(pollfd{pidfd, POLLIN, 0});
    }
    // Without the wake descriptor a new child is noticed at the next check.
    const int timeout = reaper.WakeFd < 0 ? 1000 : -1;
    if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // out of resources: retry
    }
    if (reaper.WakeFd >= 0 && (watched.front().revents & POLLIN) != 0) {
      eventfd_t count = 0;
      eventfd_read(reaper.WakeFd, &count);
    }
  }
}

}  // namespace

void ReapWhenEnded(int pidfd) {
  if (pidfd < 0) return;
  Reaper& reaper = State();
  const std::lock_guard lock(reaper.Lock);
  reaper.Children.push_back(pidfd);
  ReapLocked(reaper);
  if (reaper.Children.empty()) return;
  if (reaper.Watching) {
    if (reaper.WakeFd >= 0) eventfd_write(reaper.WakeFd, 1);
    return;
  }
  try {
    std::thread(Watch).detach();
    reaper.Watching = true;
  } catch (const std::system_error&) {
    // No thread: the children are still reaped whenever a program starts or
    // a child handle closes.
  }
}

void ReapEndedChildren() {
  Reaper& reaper = State();
  const std::lock_guard lock(reaper.Lock);
  ReapLocked(reaper);
}

std::shared_ptr<ProcessObject> MakeChildObject(pid_t pid, int pidfd, uint32_t access) {
  return std::shared_ptr<ProcessObject>(
      new ProcessObject(pid, pidfd, access, /*isOurChild=*/true), [](ProcessObject* process) {
        // The object closes its descriptor: keep a copy for the reaper.
        const int kept = process->ExitCode() ? -1 : fcntl(process->PidFd(), F_DUPFD_CLOEXEC, 0);
        delete process;
        ReapWhenEnded(kept);
      });
}

}  // namespace qm::os

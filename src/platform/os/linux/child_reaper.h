#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/os/linux/process_object.h"

// The children this process started that nobody waits for: started without a
// handle, or whose handle was closed before they were reaped. They must not
// stay zombies. Each is reaped through its own pidfd, never by a wait for
// any child, so a child started some other way (whose starter waits for it
// itself) is never taken from its owner.
namespace qm::os {

// Takes over a pidfd of a child of ours that no handle names any more. The
// child is reaped as soon as it has ended (a watcher thread waits for that
// while such children remain), then the descriptor is closed.
void ReapWhenEnded(int pidfd);

// Reaps the taken-over children that have ended, without waiting.
void ReapEndedChildren();

// The process object of a child we started, for a handle. When its last
// reference goes while the child is not reaped yet, the child is taken over
// as above.
std::shared_ptr<ProcessObject> MakeChildObject(pid_t pid, int pidfd, uint32_t access);

}  // namespace qm::os

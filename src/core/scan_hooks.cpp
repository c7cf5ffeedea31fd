/*
 * Stores the file-hit hook under a mutex and runs it on request.
 */
#include "core/scan_hooks.h"

#include <mutex>

namespace qm::core {
namespace {

std::mutex hookMutex;
TFileHitCheck fileHitCheck;

}  // namespace

void SetFileHitCheck(TFileHitCheck check) {
  const std::lock_guard lock(hookMutex);
  fileHitCheck = std::move(check);
}

void RunFileHitCheck(TOperationThread& worker, TDataHit& fileHit) {
  TFileHitCheck check;
  {
    const std::lock_guard lock(hookMutex);
    // The hook is copied under the lock and called outside it, so a check can replace the hook
    // without deadlocking.
    check = fileHitCheck;
  }
  if (check) check(worker, fileHit);
}

}  // namespace qm::core

#include "core/work_token.h"

namespace qm::core {

void TWorkToken::RequestStop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

void TWorkToken::Pause() {
  const std::lock_guard lock(mutex_);
  paused_ = true;
}

void TWorkToken::Resume() {
  {
    const std::lock_guard lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

void TWorkToken::WaitWhilePaused() {
  // Asked before every line or entry a scanner looks at: no lock unless paused.
  if (!paused_.load()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !paused_ || stop_; });
}

bool TWorkToken::Terminated() {
  WaitWhilePaused();
  return stop_.load();
}

}  // namespace qm::core

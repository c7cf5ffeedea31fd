#include "core/ui_dispatcher.h"

#include <atomic>
#include <chrono>
#include <exception>

namespace qm::core {

// One function handed to the user-interface thread, with what came of it.
struct LoopDispatcher::Task {
  const std::function<void()>* Function;
  std::exception_ptr Error;
  std::atomic<bool> Done{false};
};

namespace {

// A hand-over between two threads that both run is answered within a few
// microseconds; putting the waiter to sleep and waking it costs more than
// that on each side. So a waiter first watches for a short while.
constexpr std::chrono::microseconds kWatchBeforeSleeping{50};

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// With one processor the other side cannot answer while this one watches.
bool WatchingHelps() {
  static const bool helps = std::thread::hardware_concurrency() > 1;
  return helps;
}

template <typename Ready>
void WatchBriefly(const Ready& ready) {
  if (!WatchingHelps()) return;
  const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleeping;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

}  // namespace

LoopDispatcher::LoopDispatcher() : uiThread_(std::this_thread::get_id()) {}

bool LoopDispatcher::IsUiThread() const {
  return std::this_thread::get_id() == uiThread_;
}

void LoopDispatcher::RunAndWait(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return;
  }
  Task task{&fn, nullptr};
  std::unique_lock lock(mutex_);
  queue_.push_back(&task);
  ++changes_;
  changed_.notify_all();
  lock.unlock();
  WatchBriefly([&task] { return task.Done.load(); });
  lock.lock();
  changed_.wait(lock, [&task] { return task.Done.load(); });
  lock.unlock();
  if (task.Error) std::rethrow_exception(task.Error);
}

void LoopDispatcher::ProcessUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Wakes counted before done() is asked are answered by this very call.
    const unsigned long seenWakes = wakes_;
    const unsigned long seenChanges = changes_;
    const bool workWaiting = !queue_.empty();
    lock.unlock();
    if (done()) return;
    if (!workWaiting) WatchBriefly([&] { return changes_.load() != seenChanges; });
    lock.lock();
    changed_.wait(lock, [&] { return !queue_.empty() || wakes_ != seenWakes; });
    if (queue_.empty()) continue;
    Task* task = queue_.front();
    queue_.pop_front();
    lock.unlock();
    try {
      (*task->Function)();
    } catch (...) {
      task->Error = std::current_exception();
    }
    lock.lock();
    task->Done = true;
    changed_.notify_all();
  }
}

void LoopDispatcher::Wake() {
  const std::lock_guard lock(mutex_);
  ++wakes_;
  ++changes_;
  changed_.notify_all();
}

namespace {

std::atomic<UiDispatcher*> installedDispatcher{nullptr};

}  // namespace

UiDispatcher& CurrentUiDispatcher() {
  if (UiDispatcher* installed = installedDispatcher.load()) return *installed;
  // Created by the first thread that asks, which becomes its UI thread.
  static LoopDispatcher processLoop;
  return processLoop;
}

void SetUiDispatcher(UiDispatcher* dispatcher) {
  installedDispatcher.store(dispatcher);
}

}  // namespace qm::core

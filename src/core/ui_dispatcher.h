#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// How worker threads reach the user-interface thread: RunAndWait runs a
// function on that thread and returns when it has run. The program installs
// one over Qt's event loop; qmscan and the tests use LoopDispatcher, a plain
// loop run by the thread that waits for the work to end.
namespace qm::core {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;

  // Runs fn on the user-interface thread and waits for it. Called on that
  // thread, it runs fn at once. An exception of fn reaches the caller.
  virtual void RunAndWait(const std::function<void()>& fn) = 0;
  // On the user-interface thread: runs what workers hand over until done()
  // answers true. done() is asked after each piece of work and after Wake.
  virtual void ProcessUntil(const std::function<bool()>& done) = 0;
  // Makes ProcessUntil ask done() again (a worker thread has ended).
  virtual void Wake() = 0;
  // The calling thread is the user-interface thread. A dispatcher that
  // answers true lets the framework run its work while it waits there for
  // a worker that may be waiting for it (the base answers false).
  virtual bool IsUiThread() const { return false; }
};

// The dispatcher every worker uses: the one installed, else a process-wide
// LoopDispatcher whose user-interface thread is the first thread that asked.
UiDispatcher& CurrentUiDispatcher();
// Installs a dispatcher (nothing: back to the process-wide loop). The caller
// keeps it alive while it is installed.
void SetUiDispatcher(UiDispatcher* dispatcher);

// The user-interface thread is the thread that created the dispatcher.
class LoopDispatcher : public UiDispatcher {
 public:
  LoopDispatcher();
  void RunAndWait(const std::function<void()>& fn) override;
  void ProcessUntil(const std::function<bool()>& done) override;
  void Wake() override;
  // The calling thread is the one that created the dispatcher.
  bool IsUiThread() const override;

 private:
  struct Task;
  std::thread::id uiThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task*> queue_;
  unsigned long wakes_ = 0;
  // Grows with every task handed over and every wake, so that a waiting
  // thread can watch for work briefly before it sleeps.
  std::atomic<unsigned long> changes_{0};
};

}  // namespace qm::core

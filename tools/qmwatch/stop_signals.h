#pragma once

#include <pthread.h>
#include <signal.h>

#include <functional>
#include <thread>

// SIGINT and SIGTERM as a request to stop: blocked in every thread, and
// taken by one thread of their own that calls the handler, so the handler
// may lock and wake other threads as any code may.
namespace qm::qmwatch {

class TStopSignals {
 public:
  // Blocks the signals in this thread and every thread it starts later;
  // create it before any other thread.
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Calls `stop` once, on the signals' thread, when a signal arrives (one
  // that arrived before is taken at once).
  void Start(std::function<void()> stop);

 private:
  sigset_t signals_;
  std::thread thread_;
  std::function<void()> stop_;
};

}  // namespace qm::qmwatch

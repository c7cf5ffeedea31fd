#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// The stop request and the pause of one operation (a search or a removal),
// shared by the collection's worker and every helper thread the worker
// starts for it (a pool of file readers, say). Every thread of the operation
// asks Terminated() before each piece of work: a pause holds all of them
// there, a stop request ends all of them.
//
// Helpers only look at things and compute; what they find goes back to the
// worker, which alone adds hits and sends notifications (AddHit and Notify
// refuse other threads), so the hits keep the order the worker gives them.
// A helper holds the token by std::shared_ptr: it stays valid for a helper
// that outlives the worker's wait for it.
namespace qm::core {

class TWorkToken {
 public:
  // Asks every thread of the operation to stop; it cannot be taken back.
  void RequestStop();
  bool StopRequested() const { return stop_.load(); }
  // A pause holds every thread of the operation at its next check.
  void Pause();
  void Resume();
  bool Paused() const { return paused_.load(); }
  // Waits while the operation is paused (a stop request also ends the
  // wait), then answers whether a stop was asked.
  bool Terminated();
  // Waits while paused, as Terminated does.
  void WaitWhilePaused();

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};  // changed under mutex_; read without it
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace qm::core

/*
 * Events are flags guarded by one process-wide mutex, and every change that can release a waiter
 * is broadcast on one shared condition variable. WaitForAnyEvent re-tests all its events under
 * that mutex whenever it wakes, so a Set on any of them ends the wait. Reset broadcasts nothing,
 * since no waiter waits for a flag to clear.
 */
#include "platform/os/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qm::os {
namespace {

// Events are few and rarely signalled, so one lock and one condition for all
// of them keeps waits on several events simple.
std::mutex& EventMutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& EventChanged() {
  static std::condition_variable changed;
  return changed;
}

}  // namespace

Event::Event(bool signalled) : signalled_(signalled) {}

Event::~Event() = default;

void Event::Set() {
  {
    const std::lock_guard lock(EventMutex());
    signalled_ = true;
  }
  EventChanged().notify_all();
}

void Event::Reset() {
  const std::lock_guard lock(EventMutex());
  signalled_ = false;
}

bool Event::IsSet() const {
  const std::lock_guard lock(EventMutex());
  return signalled_;
}

std::uint32_t WaitForAnyEvent(std::initializer_list<Event*> events, std::uint32_t milliseconds) {
  std::uint32_t found = WAIT_TIMEOUT;
  auto anySignalled = [&] {
    std::uint32_t position = 0;
    for (Event* event : events) {
      if (event != nullptr && event->signalled_) {
        // Positions count null entries too, so the third listed event gives WAIT_OBJECT_0 + 2.
        found = WAIT_OBJECT_0 + position;
        return true;
      }
      ++position;
    }
    return false;
  };
  std::unique_lock lock(EventMutex());
  if (milliseconds == INFINITE) {
    EventChanged().wait(lock, anySignalled);
  } else {
    EventChanged().wait_for(lock, std::chrono::milliseconds(milliseconds), anySignalled);
  }
  return found;
}

}  // namespace qm::os

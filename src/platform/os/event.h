#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "platform/os/win32_errors.h"  // WAIT_TIMEOUT

// Manual-reset events, as Win32 events: signalled stays signalled until
// reset; a wait returns as soon as any of the events it waits on is
// signalled. Safe to use from any thread.
namespace qm::os {

inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

class Event {
 public:
  explicit Event(bool signalled = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

 private:
  friend std::uint32_t WaitForAnyEvent(std::initializer_list<Event*>, std::uint32_t);
  bool signalled_;
};

// Waits until one of the events is signalled and answers WAIT_OBJECT_0 + its
// position in the list (the first signalled one), or WAIT_TIMEOUT after
// `milliseconds` (INFINITE waits forever). Null entries are ignored.
std::uint32_t WaitForAnyEvent(std::initializer_list<Event*> events, std::uint32_t milliseconds);

}  // namespace qm::os

#pragma once

#include <functional>

// The program's one view of the wall clock, so that tests can set the time.
namespace qm::platform {

// A local date and time as the system reports it (SYSTEMTIME's fields).
struct LocalDateTime {
  int Year = 0;
  int Month = 0;  // 1..12
  int Day = 0;    // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

LocalDateTime LocalTimeNow();

// Tests: every later LocalTimeNow() answers what `clock` gives; an empty
// function restores the real clock.
void SetClockForTests(std::function<LocalDateTime()> clock);

}  // namespace qm::platform

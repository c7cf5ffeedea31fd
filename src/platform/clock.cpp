/*
 * Supplies the local time, either from a function installed by tests or from the system clock. The
 * installed function lives in a function-local static guarded by clockLock, so replacing it and
 * calling it never overlap.
 */
#include "platform/clock.h"

#include <ctime>
#include <mutex>
#include <sys/time.h>
#include <utility>

namespace qm::platform {
namespace {

std::mutex clockLock;
std::function<LocalDateTime()>& ScriptedClock() {
  static std::function<LocalDateTime()> clock;
  return clock;
}

LocalDateTime RealLocalTime() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm parts{};
  // tm_year counts from 1900 and tm_mon from 0, hence the adjustments. Dividing microseconds by
  // 1000 keeps milliseconds within 0..999.
  localtime_r(&now.tv_sec, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
          parts.tm_min,         parts.tm_sec,     static_cast<int>(now.tv_usec / 1000)};
}

}  // namespace

LocalDateTime LocalTimeNow() {
  {
    // Called in place, not copied: a scripted clock keeps its own state.
    std::lock_guard lock(clockLock);
    // The scripted clock runs with clockLock held, so it must not call LocalTimeNow or
    // SetClockForTests: std::mutex is not recursive.
    if (ScriptedClock()) return ScriptedClock()();
  }
  return RealLocalTime();
}

void SetClockForTests(std::function<LocalDateTime()> clock) {
  std::lock_guard lock(clockLock);
  ScriptedClock() = std::move(clock);
}

}  // namespace qm::platform

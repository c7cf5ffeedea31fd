#pragma once

#include <chrono>
#include <optional>

// Progress notifications are round trips to the user-interface thread, so a
// scanner reports only some of its steps. The throttle decides which: the
// first step always, then a step once the interval has passed since the
// last report came back, and, when asked, a step whose rounded percentage
// differs from the last one reported. Neither the percentage (a division)
// nor the clock is worked out for every step: the percentage rises past the
// last one exactly when (index + 1) * 200 + count reaches
// 2 * count * (last + 1), and the clock may be read at every n-th step only.
namespace qm::core {

// position * 100 / count to the nearest whole number (halves up), the
// percentage of progress notifications; 0 for no count.
int ProgressPercent(long long position, long long count);

class TProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using ClockFunction = Clock::time_point (*)();

  struct TRule {
    std::chrono::milliseconds Interval{300};  // a report at the latest this long after the last
    bool OnPercentChange = false;  // also report each new rounded percentage
    unsigned ClockEvery = 1;       // read the clock at every n-th step only (0 counts as 1)
  };

  // `count` steps (0 when unknown: the percentage is then 0); `clock`
  // answers the time (tests give their own).
  TProgressThrottle(long long count, TRule rule, ClockFunction clock = &Clock::now);

  // The percentage step `index` (from 0) is to report, (index + 1) * 100 /
  // count to the nearest whole number; nothing when it stays quiet.
  std::optional<int> Check(long long index);
  // The step's report came back: the interval runs from now.
  void Reported(int percent);

 private:
  long long count_;
  TRule rule_;
  ClockFunction clock_;
  bool reportedOnce_ = false;
  long long nextPercentAt_ = 0;
  Clock::time_point lastReport_{};
};

}  // namespace qm::core

/*
 * Rounds progress percentages and decides which steps report.
 */
#include "core/progress_throttle.h"

namespace qm::core {

int ProgressPercent(long long position, long long count) {
  if (count <= 0) return 0;
  // Adding count before dividing by twice count rounds halves up: 1 of 8 gives (200 + 8) / 16 = 13
  // for 12.5.
  return static_cast<int>((position * 200 + count) / (count * 2));
}

TProgressThrottle::TProgressThrottle(long long count, TRule rule, ClockFunction clock)
    : count_(count), rule_(rule), clock_(clock) {
  if (rule_.ClockEvery == 0) rule_.ClockEvery = 1;
}

std::optional<int> TProgressThrottle::Check(long long index) {
  const long long position = index + 1;
  bool due = !reportedOnce_;
  if (!due && rule_.OnPercentChange && count_ > 0) {
    due = position * 200 + count_ >= nextPercentAt_;
  }
  if (!due && index % rule_.ClockEvery == 0) due = clock_() - lastReport_ >= rule_.Interval;
  if (!due) return std::nullopt;
  return ProgressPercent(position, count_);
}

void TProgressThrottle::Reported(int percent) {
  reportedOnce_ = true;
  // After percent p, Check's comparison becomes due where rounding first reaches p + 1.
  nextPercentAt_ = 2 * count_ * (static_cast<long long>(percent) + 1);
  lastReport_ = clock_();
}

}  // namespace qm::core

// Which steps of a scan report progress: the first, each new percentage when
// asked, and a step after the interval, with the clock read at every n-th
// step only.
#include "core/progress_throttle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace qm::core {
namespace {

using namespace std::chrono_literals;
using Clock = TProgressThrottle::Clock;

// The scripted clock of the throttle under test, and how often it was read.
Clock::time_point scriptedNow;
int clockReads = 0;
Clock::time_point ScriptedClock() {
  ++clockReads;
  return scriptedNow;
}

struct Report {
  long long index;
  int percent;
  bool operator==(const Report&) const = default;
};

void PrintTo(const Report& report, std::ostream* out) {
  *out << "{" << report.index << ", " << report.percent << "%}";
}

// Runs `steps` steps, the clock moving `step` before each, and gives every
// report made.
std::vector<Report> Reports(long long count, TProgressThrottle::TRule rule, long long steps,
                            std::chrono::milliseconds step) {
  scriptedNow = Clock::time_point{} + 1h;
  TProgressThrottle throttle(count, rule, &ScriptedClock);
  std::vector<Report> reports;
  for (long long index = 0; index < steps; ++index) {
    scriptedNow += step;
    if (const auto percent = throttle.Check(index)) {
      reports.push_back({index, *percent});
      throttle.Reported(*percent);
    }
  }
  return reports;
}

TEST(ProgressThrottleTest, ReportsTheFirstStepThenByPercentageAndByTime) {
  const TProgressThrottle::TRule byTime{.Interval = 300ms};
  const TProgressThrottle::TRule byPercent{
      .Interval = 300ms, .OnPercentChange = true, .ClockEvery = 32};
  struct Case {
    const char* name;
    long long count;
    TProgressThrottle::TRule rule;
    long long steps;
    std::chrono::milliseconds step;
    std::vector<Report> first;  // the first reports
    std::size_t total;
  };
  const Case cases[] = {
      // 0.5 percent rounds up, so line 5 of 1,000 reports 1; then each new percentage.
      {"each percentage", 1000, byPercent, 1000, 0ms, {{0, 0}, {4, 1}, {14, 2}, {24, 3}}, 101},
      // 100 ms a step: the interval has passed at every third step.
      {"the interval", 1000, byTime, 10, 100ms, {{0, 0}, {3, 0}, {6, 1}, {9, 1}}, 4},
      {"slow steps report each", 50, byTime, 5, 400ms, {{0, 2}, {1, 4}, {2, 6}, {3, 8}, {4, 10}}, 5},
      // With the clock read at every 32nd step, time alone reports only there.
      {"a slow file", 100000, byPercent, 100, 1s, {{0, 0}, {32, 0}, {64, 0}, {96, 0}}, 4},
      {"no count: the percentage stays 0", 0, byTime, 7, 150ms, {{0, 0}, {2, 0}, {4, 0}, {6, 0}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Report> reports = Reports(c.count, c.rule, c.steps, c.step);
    ASSERT_GE(reports.size(), c.first.size());
    EXPECT_EQ(std::vector<Report>(reports.begin(), reports.begin() + c.first.size()), c.first);
    EXPECT_EQ(reports.size(), c.total);
  }
}

TEST(ProgressThrottleTest, ReadsTheClockOnlyAtEveryNthStep) {
  clockReads = 0;
  const std::vector<Report> reports =
      Reports(1000000, {.Interval = 300ms, .OnPercentChange = true, .ClockEvery = 32}, 64000, 0ms);
  // The reports at each new percentage read it once each; the quiet steps
  // only at every 32nd index.
  EXPECT_EQ(reports.size(), 7u);
  EXPECT_LE(clockReads, 64000 / 32 + static_cast<int>(reports.size()));
}

}  // namespace
}  // namespace qm::core

#pragma once

#include <chrono>
#include <ostream>
#include <string_view>

namespace qm::qmscan {

// The progress of the running collection on one terminal line, rewritten in
// place at most ten times a second.
class TProgressLine {
 public:
  explicit TProgressLine(std::ostream& out) : out_(out) {}

  // "hosts  42%  3 found  <activity>", the activity shortened to fit.
  void Show(std::string_view kind, int percent, int found, std::string_view activity);
  // Empties the line (before other output and at the end of a run).
  void Clear();

 private:
  std::ostream& out_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace qm::qmscan

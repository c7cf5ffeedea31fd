/*
 * Draws the progress line: Show erases the terminal line with a carriage return and the ANSI
 * erase-to-end sequence, then writes the new text. Clear erases the line. shown_ and last_ limit
 * Show to one redraw per 100 ms, and Clear resets shown_, so the next Show draws at once.
 */
#include "tools/qmscan/progress_line.h"

#include <string>

#include <fmt/format.h>

#include "platform/transport_form.h"
#include "tools/qmscan/display_text.h"

namespace qm::qmscan {
namespace {

constexpr std::size_t kActivityWidth = 50;
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

void TProgressLine::Show(std::string_view kind, int percent, int found, std::string_view activity) {
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_ < kInterval) return;
  last_ = now;
  // Shortened from the left: the end of a path says most.
  std::u16string shown = platform::FromTransport(activity);
  // Keeps the last 50 code units: a 70-unit path loses its first 20.
  if (shown.size() > kActivityWidth) shown.erase(0, shown.size() - kActivityWidth);
  out_ << kEraseLine
       << fmt::format("{} {:3}%  {} found  {}", kind, percent, found, DisplayTextW(shown))
       << std::flush;
  shown_ = true;
}

void TProgressLine::Clear() {
  if (!shown_) return;
  out_ << kEraseLine << std::flush;
  shown_ = false;
}

}  // namespace qm::qmscan

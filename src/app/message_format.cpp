/*
 * Checks a printf pattern against a string of argument kinds, one character per argument, and
 * builds the copy the formatter is given. PatternFits walks the pattern once, copying text, flags,
 * width and precision unchanged, and checks each conversion against the next kind. A pattern
 * passes only when its conversions and the kinds match in count and order.
 */
#include "app/message_format.h"

namespace qm::app {
namespace {

constexpr std::size_t kMaxNumberDigits = 3;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Skips up to kMaxNumberDigits digits; false when there are more.
bool SkipNumber(std::string_view pattern, std::size_t& at) {
  std::size_t digits = 0;
  while (at < pattern.size() && IsDigit(pattern[at])) {
    ++at;
    // The fourth digit fails: %123d passes, %1234d does not.
    if (++digits > kMaxNumberDigits) return false;
  }
  return true;
}

}  // namespace

bool PatternFits(std::string_view pattern, std::string_view kinds, std::string* normalized) {
  std::string result;
  std::size_t argument = 0;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const char c = pattern[at++];
    result += c;
    if (c != '%') continue;
    if (at < pattern.size() && pattern[at] == '%') {
      result += pattern[at++];
      continue;
    }
    while (at < pattern.size() && std::string_view("-+ 0#").find(pattern[at]) != std::string_view::npos) {
      result += pattern[at++];
    }
    std::size_t start = at;
    if (!SkipNumber(pattern, at)) return false;
    if (at < pattern.size() && pattern[at] == '.') {
      ++at;
      if (!SkipNumber(pattern, at)) return false;
    }
    result.append(pattern.substr(start, at - start));
    if (at == pattern.size() || argument == kinds.size()) return false;
    char conversion = pattern[at++];
    const char kind = kinds[argument++];
    if (conversion == 's') {
      if (kind != 's') return false;
    } else if (std::string_view("diuxX").find(conversion) != std::string_view::npos) {
      if (kind != 'd') return false;
      if (conversion == 'x') conversion = 'X';
    } else {
      return false;
    }
    // Example: "%-5x of %s" with kinds "ds" gives "%-5X of %s"; with kinds "d" the %s finds no
    // kind left and the check fails.
    result += conversion;
  }
  if (argument != kinds.size()) return false;
  *normalized = std::move(result);
  return true;
}

}  // namespace qm::app

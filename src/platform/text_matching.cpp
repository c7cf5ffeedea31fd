#include "platform/text_matching.h"

#include <algorithm>
#include <limits>

#include "platform/base/ascii_case.h"
#include "platform/base/wide_paths.h"
#include "platform/text_split.h"

namespace qm::platform {
namespace {

// Case folding of the 8-bit matchers: only a-z.
struct AnsiFold {
  static char Up(char c) { return AsciiUpCaseChar(c); }
};

struct WideFold {
  static char16_t Up(char16_t c) { return WideUpCaseChar(c); }
};

enum class MaskKind { kWildcard, kSimple };

// Subject positions the plain search may examine before it gives up and
// starts again with a memo of failed searches. Real masks on real names stay
// far below this; masks like "*a*a*a*b" on long runs of "a" do not.
constexpr std::size_t kStepBudget = std::size_t{1} << 16;
constexpr std::size_t kNotFailed = std::numeric_limits<std::size_t>::max();

// Match(maskPos, subjectPos) depends on nothing but the two positions, which
// is what makes the memo sound: once the search for the character after a
// "*" has failed from subject position p on, it fails from any later position
// too, so failedFrom_[maskPos] bounds every later search at that mask position.
// The memo keeps each (mask position, subject position) pair to one attempt.
template <MaskKind Kind, typename Char, typename Fold>
class MaskMatcher {
 public:
  using View = std::basic_string_view<Char>;

  static bool Matches(View mask, View subject) {
    MaskMatcher plain(mask, subject, nullptr);
    const bool matched = plain.Match(0, 0);
    if (!plain.outOfSteps_) return matched;
    std::vector<std::size_t> failedFrom(mask.size() + 1, kNotFailed);
    MaskMatcher memoised(mask, subject, failedFrom.data());
    return memoised.Match(0, 0);
  }

 private:
  static constexpr Char kStar = Char('*');
  static constexpr Char kQuestion = Char('?');
  static constexpr Char kAmpersand = Char('&');
  static constexpr Char kBackslash = Char('\\');

  MaskMatcher(View mask, View subject, std::size_t* failedFrom)
      : mask_(mask), subject_(subject), failedFrom_(failedFrom) {}

  bool Match(std::size_t m, std::size_t s) {
    while (true) {
      if (m == mask_.size()) return s == subject_.size();
      const Char c = mask_[m];
      if (c == kStar) return MatchAfterStar(m + 1, s);
      if constexpr (Kind == MaskKind::kWildcard) {
        if (c == kQuestion) {
          if (s == subject_.size() || subject_[s] == kBackslash) return false;
          ++m, ++s;
          continue;
        }
        if (c == kBackslash) {
          // The backslash and the mask character after it (if any) stand for
          // one subject character of any kind.
          if (s == subject_.size()) return false;
          m = std::min(m + 2, mask_.size()), ++s;
          continue;
        }
      } else {
        if (c == kBackslash && m + 1 < mask_.size() && mask_[m + 1] == kBackslash) {
          if (s == subject_.size()) return false;
          m += 2, ++s;
          continue;
        }
      }
      if (s == subject_.size() || Fold::Up(subject_[s]) != Fold::Up(c)) return false;
      ++m, ++s;
    }
  }

  // m is just past a "*".
  bool MatchAfterStar(std::size_t m, std::size_t s) {
    if constexpr (Kind == MaskKind::kWildcard) {
      while (m < mask_.size() && (mask_[m] == kQuestion || mask_[m] == kAmpersand)) {
        if (s == subject_.size() || subject_[s] == kBackslash) return false;
        ++m, ++s;
      }
    }
    if (m == mask_.size()) return true;
    // The next mask character picks the candidate positions whatever it is;
    // the rest of the mask is then matched from that character on.
    const Char wanted = Fold::Up(mask_[m]);
    std::size_t end = subject_.size();
    if (failedFrom_ != nullptr) end = std::min(end, failedFrom_[m]);
    for (std::size_t p = s; p < end; ++p) {
      if (failedFrom_ == nullptr && ++steps_ > kStepBudget) {
        outOfSteps_ = true;
        return false;
      }
      if (Fold::Up(subject_[p]) != wanted) continue;
      if (Match(m, p)) return true;
      if (outOfSteps_) return false;
    }
    if (failedFrom_ != nullptr) failedFrom_[m] = std::min(failedFrom_[m], s);
    return false;
  }

  View mask_;
  View subject_;
  std::size_t* failedFrom_;  // null in the plain search
  std::size_t steps_ = 0;
  bool outOfSteps_ = false;
};

template <typename Char>
bool HasStarOf(std::basic_string_view<Char> text) {
  return text.find(Char('*')) != std::basic_string_view<Char>::npos;
}

// Removes a backslash that precedes another backslash or `escaped`; the
// character after it is kept without being examined again.
std::string UnescapeBefore(std::string_view text, char escaped) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == escaped)) {
      ++i;
    }
    result += text[i];
  }
  return result;
}

}  // namespace

bool HasStar(std::string_view text) {
  return HasStarOf(text);
}
bool HasStar(std::u16string_view text) {
  return HasStarOf(text);
}

bool WildcardMatch(std::string_view mask, std::string_view subject) {
  return MaskMatcher<MaskKind::kWildcard, char, AnsiFold>::Matches(mask, subject);
}

bool WildcardMatchW(std::u16string_view mask, std::u16string_view subject) {
  return MaskMatcher<MaskKind::kWildcard, char16_t, WideFold>::Matches(mask, subject);
}

bool SimpleMatch(std::string_view mask, std::string_view subject) {
  return MaskMatcher<MaskKind::kSimple, char, AnsiFold>::Matches(mask, subject);
}

bool SimpleMatchW(std::u16string_view mask, std::u16string_view subject) {
  return MaskMatcher<MaskKind::kSimple, char16_t, WideFold>::Matches(mask, subject);
}

std::string UnescapeStars(std::string_view text) {
  return UnescapeBefore(text, '*');
}
std::string UnescapeBars(std::string_view text) {
  return UnescapeBefore(text, '|');
}

bool CaptureMatch(std::string_view text, std::string_view pattern,
                  std::vector<std::string>& captures) {
  if (pattern.empty()) return false;
  const std::string upperText = AsciiUpCase(std::string(text));
  std::vector<std::string> pieces;
  SplitText(AsciiUpCase(std::string(pattern)), '*', &pieces);
  captures.clear();

  // Folding a-z keeps every position, so rest and upperRest stay aligned.
  std::string_view rest = text;
  std::string_view upperRest = upperText;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) {
      if (i > 0) captures.emplace_back(rest);
      continue;
    }
    const std::size_t found = upperRest.find(piece);
    if (found == std::string_view::npos || (i == 0 && found != 0)) return false;
    if (i > 0) captures.emplace_back(rest.substr(0, found));
    rest.remove_prefix(found + piece.size());
    upperRest.remove_prefix(found + piece.size());
  }
  return rest.empty() || pieces.back().empty();
}

std::size_t FindUnescaped(std::string_view text, char character) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == character && (i == 0 || text[i - 1] != '\\')) return i;
  }
  return std::string_view::npos;
}

}  // namespace qm::platform

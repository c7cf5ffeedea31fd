/*
 * Splits Windows-style paths at the last "\" or ":" and compares 16-bit texts without regard to
 * case. Every path function shares LastDelimiter, so a drive colon separates parts just as a
 * backslash does. WideUpCaseChar covers only characters below 256. WideFoldCaseChar, which
 * WideCompareText uses, looks every other character up in a sorted table of ranges.
 */
#include "platform/base/wide_paths.h"

#include <algorithm>
#include <iterator>

namespace qm::platform {
namespace {

constexpr std::size_t kNone = std::u16string_view::npos;

// Every stride-th code unit from First to Last has the upper-case form
// itself + Offset.
struct CaseRange {
  char16_t First;
  char16_t Last;
  int Stride;
  int Offset;
};

// The entries must be sorted by First and must not overlap, because WideFoldCaseChar searches them
// with upper_bound and checks only one range.
constexpr CaseRange kUpperCaseRanges[] = {
#include "platform/base/wide_case_table.inc"
};

std::size_t LastDelimiter(std::u16string_view text) {
  return text.find_last_of(u"\\:");
}

}  // namespace

std::u16string WideExtractFilePath(std::u16string_view fileName) {
  const std::size_t delimiter = LastDelimiter(fileName);
  if (delimiter == kNone) return {};
  return std::u16string(fileName.substr(0, delimiter + 1));
}

std::u16string WideExtractFileName(std::u16string_view fileName) {
  const std::size_t delimiter = LastDelimiter(fileName);
  return std::u16string(delimiter == kNone ? fileName : fileName.substr(delimiter + 1));
}

std::u16string WideExtractFileDir(std::u16string_view fileName) {
  const std::size_t delimiter = LastDelimiter(fileName);
  if (delimiter == kNone) return {};
  // Example: in "C:\x" the "\" follows ":", so "C:\" is kept; "a\b" drops its backslash and gives
  // "a". In "C:x" the delimiter is the colon, which always stays.
  std::size_t length = delimiter + 1;
  const bool keepsRoot =
      delimiter > 0 && (fileName[delimiter - 1] == u'\\' || fileName[delimiter - 1] == u':');
  if (fileName[delimiter] == u'\\' && !keepsRoot) --length;
  return std::u16string(fileName.substr(0, length));
}

std::u16string WideExtractFileExt(std::u16string_view fileName) {
  // The delimiters are searched for as well, so a dot in a folder name gives no extension.
  // Example: "a.b\c" finds "\" last and returns empty.
  const std::size_t dot = fileName.find_last_of(u"\\:.");
  if (dot == kNone || fileName[dot] != u'.') return {};
  return std::u16string(fileName.substr(dot));
}

std::u16string WideExcludeTrailingBackslash(std::u16string_view text) {
  if (!text.empty() && text.back() == u'\\') text.remove_suffix(1);
  return std::u16string(text);
}

char16_t WideUpCaseChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // Latin-1 lower-case letters sit 0x20 above their upper-case forms; 0xF7 is excluded because it
  // is not a letter.
  if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return static_cast<char16_t>(c - 0x20);
  if (c == 0x00FF) return 0x0178;
  return c;
}

std::u16string WideUpCase(std::u16string_view text) {
  std::u16string result(text);
  std::transform(result.begin(), result.end(), result.begin(), WideUpCaseChar);
  return result;
}

char16_t WideFoldCaseChar(char16_t c) {
  // The ASCII fast path avoids the table search.
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  // upper_bound finds the first range that starts after c, so only the range before it can hold c.
  // Example: 15 in a range with First 10 and Stride 2 gives (15 - 10) % 2 = 1, so 15 is returned
  // unchanged.
  const auto after = std::upper_bound(
      std::begin(kUpperCaseRanges), std::end(kUpperCaseRanges), c,
      [](char16_t code, const CaseRange& range) { return code < range.First; });
  if (after == std::begin(kUpperCaseRanges)) return c;
  const CaseRange& range = *(after - 1);
  if (c > range.Last || (c - range.First) % range.Stride != 0) return c;
  return static_cast<char16_t>(c + range.Offset);
}

int WideCompareText(std::u16string_view a, std::u16string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t left = WideFoldCaseChar(a[i]);
    const char16_t right = WideFoldCaseChar(b[i]);
    // Folded code units are compared as numbers; when one text is a prefix of the other, the
    // shorter one sorts first.
    if (left != right) return left < right ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace qm::platform

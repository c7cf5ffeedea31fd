/*
 * Finds the first bare-name pattern, in collection order, that claims a directory entry, without
 * trying every pattern. At build time File files each pattern under its exact-text hash and, for a
 * mask, under one hash of literal text the mask requires. Files and folders are indexed
 * separately. At lookup Gather hashes the same kinds of text taken from the name, and FirstMatch
 * sorts the candidates found and runs the full name test on them in position order. The result is
 * the same answer as FirstNameMatch. Scratch buffers come from the caller, so a built index is
 * only read.
 */
#include "scanners/files/file_name_index.h"

#include <algorithm>
#include <utility>

#include "platform/base/wide_paths.h"
#include "platform/text_matching.h"

namespace qm::scanners {
namespace {

// Literal text a key takes from a mask's start or end, at most.
constexpr std::size_t kMaxAffix = 8;
// An inner key is always exactly three characters.
constexpr std::size_t kInnerLength = 3;

// The tag seeds the hash, so the same text as exact, prefix, suffix or inner key gives different
// hashes.
enum class KeyTag : std::uint64_t { Exact = 1, Prefix = 2, Suffix = 3, Inner = 4 };

// FNV-1a over code units, seeded by the tag. Two different keys may share a
// hash: that only adds a candidate, which the full name test then refuses.
class KeyHash {
 public:
  explicit KeyHash(KeyTag tag) : value_(kOffset ^ static_cast<std::uint64_t>(tag)) {}
  void Add(char16_t c) {
    value_ = (value_ ^ static_cast<std::uint64_t>(c)) * kPrime;
  }
  std::uint64_t Value() const { return value_; }

 private:
  static constexpr std::uint64_t kOffset = 14695981039346656037ull;
  static constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t value_;
};

// Uses the same case fold for the pattern text and the name, so names that compare equal with case
// ignored land in the same list.
std::uint64_t ExactKey(std::u16string_view text) {
  KeyHash hash(KeyTag::Exact);
  for (const char16_t c : text) hash.Add(platform::WideFoldCaseChar(c));
  return hash.Value();
}

// The key of a mask, or nothing when the mask must be tried always.
struct MaskKey {
  bool Keyed = false;
  std::uint64_t Hash = 0;
  KeyTag Tag = KeyTag::Prefix;
  std::size_t Length = 0;  // of a prefix or suffix key
};

bool IsWildcard(char16_t c) {
  return c == u'*' || c == u'?';
}

// Examples: "ABC*.DLL" gets the prefix key "ABC" (score 3 beats the suffix's 4-3=1); "*.DLL" gets
// the suffix ".DLL"; "*ABCD*" gets the inner key "ABC"; "*A*" gets no key and is tried always.
MaskKey KeyOfMask(std::u16string_view mask) {
  // Escapes, "&" and "**" change what the characters around them mean; such
  // masks are left to the full test.
  if (mask.find_first_of(u"\\&") != std::u16string_view::npos ||
      mask.find(u"**") != std::u16string_view::npos) {
    return {};
  }
  // Keys are built from the upper-cased mask, and Gather upper-cases names the same way.
  std::u16string upper(mask);
  for (char16_t& c : upper) c = platform::WideUpCaseChar(c);
  const std::u16string_view text(upper);

  std::size_t prefix = 0;
  while (prefix < text.size() && !IsWildcard(text[prefix])) ++prefix;
  std::size_t suffixStart = text.size();
  while (suffixStart > 0 && !IsWildcard(text[suffixStart - 1])) --suffixStart;
  const std::size_t suffix = text.size() - suffixStart;

  // The longest literal run between two wildcards.
  std::size_t innerStart = 0;
  std::size_t inner = 0;
  for (std::size_t i = prefix; i < suffixStart;) {
    if (IsWildcard(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < suffixStart && !IsWildcard(text[end])) ++end;
    // On equal lengths the first run is kept.
    if (end - i > inner) innerStart = i, inner = end - i;
    i = end;
  }

  // How well each key narrows the names down: a name ends in a bare
  // extension such as ".dll" far more often than it begins with as many
  // given characters.
  const auto prefixScore = static_cast<long>(std::min(prefix, kMaxAffix));
  auto suffixScore = static_cast<long>(std::min(suffix, kMaxAffix));
  // A suffix that starts with "." scores 3 less, so "*.DLL" scores 1, not 4.
  if (suffix > 0 && text[suffixStart] == u'.') suffixScore -= 3;

  MaskKey key;
  key.Keyed = true;
  const auto usePrefix = [&] {
    key.Tag = KeyTag::Prefix;
    key.Length = std::min(prefix, kMaxAffix);
    KeyHash hash(KeyTag::Prefix);
    for (std::size_t i = 0; i < key.Length; ++i) hash.Add(text[i]);
    key.Hash = hash.Value();
  };
  const auto useSuffix = [&] {
    key.Tag = KeyTag::Suffix;
    key.Length = std::min(suffix, kMaxAffix);
    KeyHash hash(KeyTag::Suffix);
    // A suffix is hashed from the last character backward, the same order Gather uses.
    for (std::size_t i = 0; i < key.Length; ++i) hash.Add(text[text.size() - 1 - i]);
    key.Hash = hash.Value();
  };
  const long best = std::max(prefixScore, suffixScore);
  // A prefix or suffix scoring 2 or more wins outright; one scoring 1 wins only when no literal
  // run of three exists. Ties go to the prefix.
  if (best >= 2 || (best >= 1 && inner < kInnerLength)) {
    if (prefixScore >= suffixScore) usePrefix(); else useSuffix();
  } else if (inner >= kInnerLength) {
    key.Tag = KeyTag::Inner;
    KeyHash hash(KeyTag::Inner);
    for (std::size_t i = 0; i < kInnerLength; ++i) hash.Add(text[innerStart + i]);
    key.Hash = hash.Value();
  } else if (prefix > 0) {
    usePrefix();
  } else if (suffix > 0) {
    useSuffix();
  } else {
    return {};
  }
  return key;
}

}  // namespace

bool NameTestPasses(const TNamePattern& pattern, std::u16string_view name, bool isFolder) {
  if (pattern.IsFolder != isFolder) return false;
  if (platform::WideCompareText(name, pattern.Text) == 0) return true;
  return pattern.HasWildcard && platform::WildcardMatchW(pattern.Mask, name);
}

int FirstNameMatch(std::span<const TNamePattern> patterns, std::u16string_view name,
                   bool isFolder) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (NameTestPasses(patterns[i], name, isFolder)) return static_cast<int>(i);
  }
  return -1;
}

TFileNameIndex::TFileNameIndex(std::vector<TNamePattern> patterns)
    : patterns_(std::move(patterns)) {
  // Patterns are filed in position order, which keeps every list sorted.
  for (std::uint32_t i = 0; i < patterns_.size(); ++i) File(i);
}

void TFileNameIndex::File(std::uint32_t position) {
  const TNamePattern& pattern = patterns_[position];
  // Files and folders are kept apart, so a name never meets a pattern of the other kind, which the
  // name test would refuse anyway.
  TKindIndex& kind = kinds_[pattern.IsFolder ? 1 : 0];
  kind.Empty = false;
  const auto fileUnder = [&](std::uint64_t hash) {
    std::vector<std::uint32_t>& list = kind.Keyed[hash];
    // Patterns are filed in order, so each list stays sorted; one pattern
    // may land twice under one hash.
    if (list.empty() || list.back() != position) list.push_back(position);
  };
  // Every pattern can pass the exact test, so every pattern is filed under its exact key.
  fileUnder(ExactKey(pattern.Text));
  // Without a wildcard only the exact test can pass, since the mask is used only when HasWildcard
  // is set.
  if (!pattern.HasWildcard) return;
  const MaskKey key = KeyOfMask(pattern.Mask);
  if (!key.Keyed) {
    kind.Always.push_back(position);
    return;
  }
  fileUnder(key.Hash);
  // Lengths never exceed 8, so the bit fits. Gather takes prefix hashes only at the lengths whose
  // bit is set.
  if (key.Tag == KeyTag::Prefix) kind.PrefixLengths |= 1u << key.Length;
  if (key.Tag == KeyTag::Suffix) kind.SuffixLengths |= 1u << key.Length;
  if (key.Tag == KeyTag::Inner) kind.HasInner = true;
}

void TFileNameIndex::Gather(const TKindIndex& kind, std::u16string_view name,
                            TNameMatchScratch& scratch) const {
  std::vector<std::uint32_t>& candidates = scratch.Candidates;
  const auto take = [&](std::uint64_t hash) {
    const auto found = kind.Keyed.find(hash);
    if (found != kind.Keyed.end()) {
      candidates.insert(candidates.end(), found->second.begin(), found->second.end());
    }
  };
  take(ExactKey(name));

  std::u16string& upper = scratch.Upper;
  upper.assign(name);
  for (char16_t& c : upper) c = platform::WideUpCaseChar(c);
  // A three-character name tries only prefix and suffix lengths 1 to 3.
  const std::size_t affix = std::min(upper.size(), kMaxAffix);
  if (kind.PrefixLengths != 0) {
    KeyHash hash(KeyTag::Prefix);
    // The hash grows by one character per length, so all prefix hashes cost a single pass. The
    // suffix pass below works the same from the end: for "KERNEL32.DLL", length 4 reaches the key
    // of ".DLL".
    for (std::size_t length = 1; length <= affix; ++length) {
      hash.Add(upper[length - 1]);
      if ((kind.PrefixLengths & (1u << length)) != 0) take(hash.Value());
    }
  }
  if (kind.SuffixLengths != 0) {
    KeyHash hash(KeyTag::Suffix);
    for (std::size_t length = 1; length <= affix; ++length) {
      hash.Add(upper[upper.size() - length]);
      if ((kind.SuffixLengths & (1u << length)) != 0) take(hash.Value());
    }
  }
  if (kind.HasInner) {
    // Every three-character window is hashed, since the literal run may sit anywhere in the name.
    for (std::size_t i = 0; i + kInnerLength <= upper.size(); ++i) {
      KeyHash hash(KeyTag::Inner);
      for (std::size_t j = 0; j < kInnerLength; ++j) hash.Add(upper[i + j]);
      take(hash.Value());
    }
  }
  // Unkeyed masks are appended last; the sort in FirstMatch puts them back in position order.
  candidates.insert(candidates.end(), kind.Always.begin(), kind.Always.end());
}

int TFileNameIndex::FirstMatch(std::u16string_view name, bool isFolder,
                               TNameMatchScratch& scratch) const {
  const TKindIndex& kind = kinds_[isFolder ? 1 : 0];
  if (kind.Empty) return -1;
  scratch.Candidates.clear();
  Gather(kind, name, scratch);
  std::vector<std::uint32_t>& candidates = scratch.Candidates;
  // One pattern can come from several keys, for example its exact key and its mask key. Sorting
  // and removing duplicates makes the first passing candidate the lowest position, as in the plain
  // loop.
  if (candidates.size() > 1) {
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  for (const std::uint32_t position : candidates) {
    // A hash that two texts share only adds a candidate, which the full test then refuses.
    if (NameTestPasses(patterns_[position], name, isFolder)) return static_cast<int>(position);
  }
  return -1;
}

}  // namespace qm::scanners

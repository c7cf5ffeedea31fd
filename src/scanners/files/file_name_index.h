#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The name test of the folder walk: which bare-name pattern claims a
// directory entry. An entry is claimed by the first pattern, in collection
// order, whose name test it passes:
//   1. its name equals the pattern's text, case ignored, or
//   2. the pattern holds "*" and its mask matches the name (WildcardMatchW),
//   and in either case the entry is a folder exactly when the pattern is a
//   folder pattern.
//
// TFileNameIndex answers the same as the plain loop over every pattern
// (FirstNameMatch) without trying every pattern: it is built once per load
// and files each pattern under one key that every name it can match must
// have: the name itself for the exact test, and for a mask the literal text
// it begins or ends with (up to eight characters) or, failing both, three
// characters of a literal run inside it. A name is tried only against the
// patterns filed under keys it has, in collection order. Masks the keys
// cannot describe (escapes, "&", "**", no literal text) are tried always.
namespace qm::scanners {

// One bare-name pattern as the name test sees it.
struct TNamePattern {
  std::u16string Text;  // compared whole, case ignored
  std::u16string Mask;  // the wildcard mask, used when HasWildcard
  bool HasWildcard = false;
  bool IsFolder = false;
};

// The name test of one entry against one pattern.
bool NameTestPasses(const TNamePattern& pattern, std::u16string_view name, bool isFolder);

// The plain loop: the position of the first pattern whose name test the
// entry passes, or -1.
int FirstNameMatch(std::span<const TNamePattern> patterns, std::u16string_view name,
                   bool isFolder);

// What one thread's look-ups write as they go; each thread keeps its own.
struct TNameMatchScratch {
  std::u16string Upper;               // the name as the wildcard matcher folds it
  std::vector<std::uint32_t> Candidates;
};

class TFileNameIndex {
 public:
  TFileNameIndex() = default;
  explicit TFileNameIndex(std::vector<TNamePattern> patterns);

  // FirstNameMatch over the patterns the index was built from.
  int FirstMatch(std::u16string_view name, bool isFolder, TNameMatchScratch& scratch) const;

  const std::vector<TNamePattern>& Patterns() const { return patterns_; }

 private:
  // The patterns of one kind of entry (files or folders).
  struct TKindIndex {
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> Keyed;
    std::vector<std::uint32_t> Always;
    std::uint32_t PrefixLengths = 0;  // bit L: some key is a prefix of L characters
    std::uint32_t SuffixLengths = 0;  // bit L: some key is a suffix of L characters
    bool HasInner = false;            // some key is three characters from inside a mask
    bool Empty = true;
  };

  void File(std::uint32_t position);
  void Gather(const TKindIndex& kind, std::u16string_view name, TNameMatchScratch& scratch) const;

  std::vector<TNamePattern> patterns_;
  std::array<TKindIndex, 2> kinds_;  // [0] files, [1] folders
};

}  // namespace qm::scanners

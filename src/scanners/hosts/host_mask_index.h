#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Which hosts patterns match the columns of one line. A plain loop would try
// every pattern's address mask on the first column and its host mask on every
// later one; with thousands of patterns and a long hosts file that dominates
// the search. The index tries each distinct address mask once per line, looks
// masks that are plain texts up by their case-folded text, and tries the real
// wildcard masks one by one, but only those whose fixed start, end and middle
// texts (and characters) the column holds. The matches come out in the plain
// loop's order.
//
// The index is built once and then only read, so any number of threads may
// use it at once; what a look-up writes as it goes lives in a
// THostMaskScratch, one per thread.
namespace qm::scanners {

class THostMaskIndex;

// The working state of look-ups in one index, kept from line to line (the
// address of the last line and what it matched): one per thread.
class THostMaskScratch {
 private:
  friend class THostMaskIndex;

  const THostMaskIndex* index_ = nullptr;  // the index the state below is for
  std::string folded_;  // the column looked at, case-folded
  bool foldedValid_ = false;
  std::uint64_t characters_ = 0;  // CharacterSet of folded_
  bool charactersValid_ = false;
  std::string lastAddress_;  // the address groupMatched_ was found for
  bool lastAddressKnown_ = false;
  std::vector<char> groupMatched_;
  bool anyGroupMatched_ = false;
};

// The two masks of one pattern; the index keeps its own copies.
struct THostMasks {
  std::string_view AddressMask;
  std::string_view HostMask;
};

// Pattern `Pattern` matched column `Column` (1 or later) of the line.
struct THostMatch {
  std::size_t Pattern;
  std::size_t Column;
  bool operator==(const THostMatch&) const = default;
};

// A mask with "*" or a pair of backslashes, with the literal texts every
// subject it matches holds (case-folded): Head at its start, Tail at its end,
// Inner somewhere, and so every character of them. They let most subjects be
// turned down without running the matcher.
struct THostWildcard {
  explicit THostWildcard(std::string_view mask);
  // SimpleMatch(Mask, subject); `folded` is the subject case-folded and
  // `characters` its CharacterSet.
  bool Matches(std::string_view subject, std::string_view folded, std::uint64_t characters) const;

  std::string Mask;
  std::string Head;
  std::string Tail;
  std::string Inner;
  std::uint64_t Characters = 0;  // CharacterSet of Head, Tail and Inner
};

// One bit for each character of a text (its code modulo 64): a text that
// lacks a bit of another's set cannot contain that other text.
std::uint64_t CharacterSet(std::string_view text);

class THostMaskIndex {
 public:
  explicit THostMaskIndex(const std::vector<THostMasks>& patterns);

  // Fills `matches` with every pattern whose address mask matches the first
  // column and whose host mask matches a later one, by pattern and then by
  // column, as SimpleMatch decides. Fewer than two columns match nothing.
  void Find(const std::vector<std::string_view>& columns, THostMaskScratch& scratch,
            std::vector<THostMatch>& matches) const;

 private:
  // Patterns are grouped by address mask (plain ones by their folded text):
  // a line first learns which groups its address matches.
  struct PlainHost {
    std::uint32_t Pattern;
    std::uint32_t Group;
  };
  struct WildcardHost {
    std::uint32_t Pattern;
    THostWildcard Mask;
  };
  // What a column must pass before a wildcard host is tried on it: a flat
  // record, so that turning the many candidates down stays cheap.
  struct WildcardCandidate {
    std::uint64_t Characters;  // of the mask
    std::uint32_t Group;
    std::uint32_t Host;  // in wildcardHosts_
  };
  struct WildcardAddress {
    std::uint32_t Group;
    THostWildcard Mask;
  };

  void MatchAddress(std::string_view address, THostMaskScratch& scratch) const;
  // The column being looked at, case-folded on first use.
  static const std::string& FoldedSubject(std::string_view subject, THostMaskScratch& scratch);
  // CharacterSet of the column being looked at, folded, made on first use.
  static std::uint64_t ColumnCharacters(std::string_view subject, THostMaskScratch& scratch);
  void AddWildcardMatches(const std::vector<WildcardCandidate>& candidates, std::size_t column,
                          std::string_view subject, THostMaskScratch& scratch,
                          std::vector<THostMatch>& matches) const;

  std::unordered_map<std::string, std::uint32_t> plainAddresses_;  // folded → group
  std::vector<WildcardAddress> wildcardAddresses_;
  std::uint32_t groupCount_ = 0;
  std::unordered_map<std::string, std::vector<PlainHost>> plainHosts_;  // folded mask
  // One bit per hash of a folded plain host mask. Most columns name no
  // defined host: the filter, small enough for the processor's nearest
  // cache, turns them down without a look into the table.
  std::vector<std::uint64_t> plainHostFilter_;
  std::vector<WildcardHost> wildcardHosts_;
  // Wildcard hosts by the folded last character of their Tail, else by the
  // first of their Head; those with neither in `unanchored_`.
  std::array<std::vector<WildcardCandidate>, 256> byLastCharacter_;
  std::array<std::vector<WildcardCandidate>, 256> byFirstCharacter_;
  std::vector<WildcardCandidate> unanchored_;
  // The characters every unanchored mask holds: a column without one of them
  // matches none, which spares the look at each.
  std::uint64_t unanchoredShared_ = ~std::uint64_t{0};
};

// A mask that SimpleMatch compares like a plain text: no "*" and no pair of
// backslashes (which stands for any one character).
bool IsPlainHostMask(std::string_view mask);

}  // namespace qm::scanners

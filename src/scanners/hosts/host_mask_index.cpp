#include "scanners/hosts/host_mask_index.h"

#include <algorithm>
#include <cstring>

#include "platform/base/ascii_case.h"
#include "platform/text_matching.h"
#include "platform/text_split.h"

namespace qm::scanners {
namespace {

std::size_t CharacterIndex(char c) {
  return static_cast<unsigned char>(c);
}

std::uint64_t CharacterBit(char c) {
  return std::uint64_t{1} << (CharacterIndex(c) % 64);
}

// The matchers fold only a-z, so texts folded the same way are equal
// exactly when SimpleMatch would take one, as a plain mask, for the other.
void FoldInto(std::string_view text, std::string& folded) {
  folded.assign(text);
  for (char& c : folded) c = platform::AsciiUpCaseChar(c);
}

// The eight bytes at `text`, as a little number, with a-z folded as the
// matchers fold them (all eight at once: only bytes 0x61 to 0x7A change).
std::uint64_t FoldedWord(const char* text) {
  std::uint64_t word = 0;
  std::memcpy(&word, text, sizeof word);
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const std::uint64_t low7 = word & ~kHighBits;
  const std::uint64_t fromA = low7 + 0x1F1F1F1F1F1F1F1Fu;  // high bit: at least 0x61
  const std::uint64_t pastZ = low7 + 0x0505050505050505u;  // high bit: at least 0x7B
  const std::uint64_t lowerCase = fromA & ~pastZ & ~word & kHighBits;
  return word - (lowerCase >> 2);
}

// A hash of the folded text from its length and its first and last eight
// bytes: enough to tell host names apart in a filter, and a few steps
// whatever the length. Equal folded texts have equal hashes.
std::uint64_t FilterHash(std::string_view text) {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (text.size() >= 8) {
    first = FoldedWord(text.data());
    last = FoldedWord(text.data() + text.size() - 8);
  } else {
    char padded[8] = {};
    std::memcpy(padded, text.data(), text.size());
    first = FoldedWord(padded);
  }
  std::uint64_t hash = (first * 0x9E3779B97F4A7C15u) ^ last ^ text.size();
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  return hash;
}

constexpr unsigned kFilterBits = 17;

std::size_t FilterPosition(std::uint64_t hash) {
  return static_cast<std::size_t>(hash & ((std::uint64_t{1} << kFilterBits) - 1));
}

// The bit of each byte's folded character, looked up rather than computed:
// every column of every line that gets this far needs its set.
const std::array<std::uint64_t, 256>& FoldedBits() {
  static const std::array<std::uint64_t, 256> bits = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
      table[c] = CharacterBit(platform::AsciiUpCaseChar(static_cast<char>(c)));
    }
    return table;
  }();
  return bits;
}

// CharacterSet of the folded text, without making it.
std::uint64_t FoldedCharacterSet(std::string_view text) {
  const std::array<std::uint64_t, 256>& bits = FoldedBits();
  std::uint64_t set = 0;
  for (char c : text) set |= bits[CharacterIndex(c)];
  return set;
}

}  // namespace

std::uint64_t CharacterSet(std::string_view text) {
  std::uint64_t set = 0;
  for (char c : text) set |= CharacterBit(c);
  return set;
}

bool IsPlainHostMask(std::string_view mask) {
  return !platform::HasStar(mask) && mask.find("\\\\") == std::string_view::npos;
}

// Outside a "*", every mask character that is no backslash takes exactly
// one subject character equal to it; so the text before the first "*" or
// backslash starts every matching subject, the text after the last one ends
// it, and a piece between two stars without a backslash stands in it whole.
THostWildcard::THostWildcard(std::string_view mask) : Mask(mask) {
  std::vector<std::string> pieces;
  platform::SplitText(Mask, '*', &pieces);
  if (pieces.empty()) return;  // an empty mask
  const std::string& first = pieces.front();
  Head = platform::AsciiUpCase(first.substr(0, first.find('\\')));
  const std::string& last = pieces.back();
  const std::size_t lastBackslash = last.rfind('\\');
  Tail = platform::AsciiUpCase(lastBackslash == std::string::npos ? last
                                                                  : last.substr(lastBackslash + 1));
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (pieces[i].size() > Inner.size() && pieces[i].find('\\') == std::string::npos) {
      Inner = platform::AsciiUpCase(pieces[i]);
    }
  }
  Characters = CharacterSet(Head) | CharacterSet(Tail) | CharacterSet(Inner);
}

bool THostWildcard::Matches(std::string_view subject, std::string_view folded,
                            std::uint64_t characters) const {
  if ((Characters & ~characters) != 0 || folded.size() < Head.size() + Tail.size() ||
      !folded.starts_with(Head) || !folded.ends_with(Tail) ||
      (!Inner.empty() && folded.find(Inner) == std::string_view::npos)) {
    return false;
  }
  return platform::SimpleMatch(Mask, subject);
}

THostMaskIndex::THostMaskIndex(const std::vector<THostMasks>& patterns)
    : plainHostFilter_((std::size_t{1} << kFilterBits) / 64, 0) {
  std::unordered_map<std::string, std::uint32_t> wildcardGroups;  // exact mask → group
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const THostMasks& masks = patterns[p];
    const auto pattern = static_cast<std::uint32_t>(p);
    const bool plainAddress = IsPlainHostMask(masks.AddressMask);
    auto& groups = plainAddress ? plainAddresses_ : wildcardGroups;
    const auto [entry, added] =
        groups.try_emplace(plainAddress ? platform::AsciiUpCase(std::string(masks.AddressMask))
                                        : std::string(masks.AddressMask),
                           groupCount_);
    if (added) {
      ++groupCount_;
      if (!plainAddress)
        wildcardAddresses_.push_back({entry->second, THostWildcard(masks.AddressMask)});
    }
    const std::uint32_t group = entry->second;

    if (IsPlainHostMask(masks.HostMask)) {
      const std::size_t position = FilterPosition(FilterHash(masks.HostMask));
      plainHostFilter_[position / 64] |= std::uint64_t{1} << (position % 64);
      plainHosts_[platform::AsciiUpCase(std::string(masks.HostMask))].push_back({pattern, group});
      continue;
    }
    THostWildcard wildcard(masks.HostMask);
    const WildcardCandidate candidate{wildcard.Characters, group,
                                      static_cast<std::uint32_t>(wildcardHosts_.size())};
    if (!wildcard.Tail.empty()) {
      byLastCharacter_[CharacterIndex(wildcard.Tail.back())].push_back(candidate);
    } else if (!wildcard.Head.empty()) {
      byFirstCharacter_[CharacterIndex(wildcard.Head.front())].push_back(candidate);
    } else {
      unanchored_.push_back(candidate);
      unanchoredShared_ &= candidate.Characters;
    }
    wildcardHosts_.push_back({pattern, std::move(wildcard)});
  }
}

void THostMaskIndex::MatchAddress(std::string_view address, THostMaskScratch& scratch) const {
  if (scratch.index_ != this || scratch.groupMatched_.size() != groupCount_) {
    scratch.index_ = this;
    scratch.lastAddressKnown_ = false;
    scratch.groupMatched_.assign(groupCount_, 0);
  }
  // Most lines of a hosts file share their address with the line before.
  if (scratch.lastAddressKnown_ && address == scratch.lastAddress_) return;
  scratch.lastAddress_.assign(address);
  scratch.lastAddressKnown_ = true;
  std::vector<char>& matched = scratch.groupMatched_;
  std::fill(matched.begin(), matched.end(), 0);
  FoldInto(address, scratch.folded_);
  if (const auto plain = plainAddresses_.find(scratch.folded_); plain != plainAddresses_.end()) {
    matched[plain->second] = 1;
  }
  const std::uint64_t characters = CharacterSet(scratch.folded_);
  for (const WildcardAddress& wildcard : wildcardAddresses_) {
    if (wildcard.Mask.Matches(address, scratch.folded_, characters)) matched[wildcard.Group] = 1;
  }
  scratch.anyGroupMatched_ = std::find(matched.begin(), matched.end(), 1) != matched.end();
}

void THostMaskIndex::Find(const std::vector<std::string_view>& columns, THostMaskScratch& scratch,
                          std::vector<THostMatch>& matches) const {
  matches.clear();
  if (columns.size() < 2) return;
  MatchAddress(columns[0], scratch);
  if (!scratch.anyGroupMatched_) return;

  for (std::size_t column = 1; column < columns.size(); ++column) {
    const std::string_view subject = columns[column];
    // The folded text and its characters are made only for the few columns
    // that get that far.
    scratch.foldedValid_ = false;
    scratch.charactersValid_ = false;
    const std::size_t position = FilterPosition(FilterHash(subject));
    if ((plainHostFilter_[position / 64] >> (position % 64)) & 1) {
      if (const auto plain = plainHosts_.find(FoldedSubject(subject, scratch));
          plain != plainHosts_.end()) {
        for (const PlainHost& host : plain->second) {
          if (scratch.groupMatched_[host.Group]) matches.push_back({host.Pattern, column});
        }
      }
    }
    if (wildcardHosts_.empty()) continue;
    if (!subject.empty()) {
      AddWildcardMatches(
          byLastCharacter_[CharacterIndex(platform::AsciiUpCaseChar(subject.back()))], column,
          subject, scratch, matches);
      AddWildcardMatches(
          byFirstCharacter_[CharacterIndex(platform::AsciiUpCaseChar(subject.front()))], column,
          subject, scratch, matches);
    }
    if (!unanchored_.empty() &&
        (unanchoredShared_ & ~ColumnCharacters(subject, scratch)) == 0) {
      AddWildcardMatches(unanchored_, column, subject, scratch, matches);
    }
  }
  // Each (pattern, column) pair is found once; the plain loop's order is
  // pattern order, then column order.
  std::sort(matches.begin(), matches.end(), [](const THostMatch& a, const THostMatch& b) {
    return a.Pattern != b.Pattern ? a.Pattern < b.Pattern : a.Column < b.Column;
  });
}

std::uint64_t THostMaskIndex::ColumnCharacters(std::string_view subject,
                                               THostMaskScratch& scratch) {
  if (!scratch.charactersValid_) {
    scratch.characters_ = FoldedCharacterSet(subject);
    scratch.charactersValid_ = true;
  }
  return scratch.characters_;
}

const std::string& THostMaskIndex::FoldedSubject(std::string_view subject,
                                                 THostMaskScratch& scratch) {
  if (!scratch.foldedValid_) {
    FoldInto(subject, scratch.folded_);
    scratch.foldedValid_ = true;
  }
  return scratch.folded_;
}

void THostMaskIndex::AddWildcardMatches(const std::vector<WildcardCandidate>& candidates,
                                        std::size_t column, std::string_view subject,
                                        THostMaskScratch& scratch,
                                        std::vector<THostMatch>& matches) const {
  for (const WildcardCandidate& candidate : candidates) {
    if (!scratch.groupMatched_[candidate.Group]) continue;
    if ((candidate.Characters & ~ColumnCharacters(subject, scratch)) != 0) continue;
    const WildcardHost& host = wildcardHosts_[candidate.Host];
    if (host.Mask.Matches(subject, FoldedSubject(subject, scratch), scratch.characters_)) {
      matches.push_back({host.Pattern, column});
    }
  }
}

}  // namespace qm::scanners

/*
 * Answers which of many masks match a text while calling a matcher on only a few of them. The
 * constructor merges masks of equal kind and text into one distinct mask that keeps every position
 * it came from. It then files each distinct mask in one place: exact_ under its upper-cased text,
 * heads_ or tails_ under the upper-cased literal at one end, or others_. Find upper-cases the
 * text, does one exact_ lookup and one lookup per filed head or tail length, confirms those
 * candidates with MaskMatches, and turns the distinct masks found into sorted positions.
 */
#include "scanners/registry/name_mask_index.h"

#include <algorithm>

#include "platform/base/ascii_case.h"
#include "platform/text_matching.h"

namespace qm::scanners {
namespace {

// Characters that make a wildcard mask more than its literal text.
bool IsWildcardSpecial(char c) {
  // A backslash counts because, in a Wildcard mask, it escapes the next character, so the text is
  // no longer spelled as written from there on.
  return c == '*' || c == '?' || c == '\\';
}

// The literal text every match of the mask begins with, and the one every
// match ends with (empty when there is none), and whether the mask matches
// only the one text it spells.
struct MaskLiterals {
  std::string_view Head;
  std::string_view Tail;
  bool Plain = false;
};

MaskLiterals WildcardLiterals(std::string_view mask) {
  MaskLiterals literals;
  // This is the index of the first special character, or the mask's size when there is none; for
  // "ABC*XYZ" it is 3, giving Head "ABC".
  const std::size_t special = std::find_if(mask.begin(), mask.end(), IsWildcardSpecial) - mask.begin();
  literals.Head = mask.substr(0, special);
  literals.Plain = special == mask.size();
  const std::size_t star = mask.rfind('*');
  if (star == std::string_view::npos) return literals;
  // A "?" or "&" right after the star takes one character; what follows is
  // then matched literally up to the end of the text.
  std::size_t from = star + 1;
  while (from < mask.size() && (mask[from] == '?' || mask[from] == '&')) ++from;
  const std::string_view segment = mask.substr(from);
  // The text after the last star becomes Tail only when it is all literal: "ABC*XYZ" gives "XYZ",
  // but "ABC*X?Z" gives no Tail.
  if (std::none_of(segment.begin(), segment.end(), IsWildcardSpecial)) literals.Tail = segment;
  return literals;
}

MaskLiterals SimpleLiterals(std::string_view mask) {
  // "\\" stands for any one character; a single backslash for itself.
  MaskLiterals literals;
  std::size_t end = 0;
  while (end < mask.size() && mask[end] != '*' && mask.substr(end, 2) != "\\\\") ++end;
  literals.Head = mask.substr(0, end);
  literals.Plain = end == mask.size();
  const std::size_t star = mask.rfind('*');
  if (star == std::string_view::npos) return literals;
  const std::string_view segment = mask.substr(star + 1);
  if (segment.find("\\\\") == std::string_view::npos) literals.Tail = segment;
  return literals;
}

// Files the literal under the group for its length, upper-cased so it compares equal to the
// upper-cased text that Find builds.
void AddAnchored(std::vector<std::pair<std::size_t, std::vector<std::pair<std::string, std::uint32_t>>>>&
                     byLength,
                 std::string_view literal, std::uint32_t distinct) {
  auto group = std::find_if(byLength.begin(), byLength.end(),
                            [&](const auto& entry) { return entry.first == literal.size(); });
  if (group == byLength.end()) {
    byLength.push_back({literal.size(), {}});
    group = byLength.end() - 1;
  }
  group->second.emplace_back(platform::AsciiUpCase(std::string(literal)), distinct);
}

}  // namespace

bool MaskMatches(const TNameMask& mask, std::string_view text) {
  switch (mask.Kind) {
    case TMaskKind::Wildcard:
      return platform::WildcardMatch(mask.Text, text);
    case TMaskKind::Simple:
      return platform::SimpleMatch(mask.Text, text);
    case TMaskKind::Folded:
      return platform::AsciiSameText(mask.Text, text);
  }
  return false;
}

TNameMaskIndex::TNameMaskIndex(const std::vector<TNameMask>& masks) {
  // The kind byte is prepended to the text, so one text under two kinds stays two distinct masks.
  std::unordered_map<std::string, std::uint32_t> known;  // kind and text → distinct mask
  for (std::uint32_t position = 0; position < masks.size(); ++position) {
    const TNameMask& mask = masks[position];
    const auto [entry, added] = known.try_emplace(
        static_cast<char>(mask.Kind) + mask.Text, static_cast<std::uint32_t>(masks_.size()));
    if (!added) {
      // A repeat adds its position to the distinct mask already there, and positions stay
      // ascending. Folded "x", Wildcard "y*", Folded "x" give two masks with positions {0, 2} and
      // {1}.
      positions_[entry->second].push_back(position);
      continue;
    }
    masks_.push_back(mask);
    positions_.push_back({position});
  }

  std::vector<std::pair<std::size_t, std::vector<std::pair<std::string, std::uint32_t>>>> heads;
  std::vector<std::pair<std::size_t, std::vector<std::pair<std::string, std::uint32_t>>>> tails;
  for (std::uint32_t distinct = 0; distinct < masks_.size(); ++distinct) {
    const TNameMask& mask = masks_[distinct];
    MaskLiterals literals;
    // A Folded mask matches its whole text only, so it always goes to exact_.
    if (mask.Kind == TMaskKind::Folded) {
      literals.Plain = true;
    } else if (mask.Kind == TMaskKind::Wildcard) {
      literals = WildcardLiterals(mask.Text);
    } else {
      literals = SimpleLiterals(mask.Text);
    }
    if (literals.Plain) {
      exact_[platform::AsciiUpCase(mask.Text)].push_back(distinct);
    } else if (!literals.Head.empty() && literals.Head.size() >= literals.Tail.size()) {
      AddAnchored(heads, literals.Head, distinct);
    } else if (!literals.Tail.empty()) {
      AddAnchored(tails, literals.Tail, distinct);
    } else {
      others_.push_back(distinct);
    }
  }
  for (auto& [length, entries] : heads) {
    Anchored anchored{length, {}};
    for (auto& [text, distinct] : entries) anchored.Masks[text].push_back(distinct);
    heads_.push_back(std::move(anchored));
  }
  for (auto& [length, entries] : tails) {
    Anchored anchored{length, {}};
    for (auto& [text, distinct] : entries) anchored.Masks[text].push_back(distinct);
    tails_.push_back(std::move(anchored));
  }
}

// Sharing a head or tail is needed but not enough, so each candidate is confirmed by its own
// matcher on the text as given.
void TNameMaskIndex::AddCandidates(const std::vector<std::uint32_t>& distinct,
                                   std::string_view text, std::vector<std::uint32_t>& found) const {
  for (const std::uint32_t candidate : distinct) {
    if (MaskMatches(masks_[candidate], text)) found.push_back(candidate);
  }
}

void TNameMaskIndex::Find(std::string_view text, std::vector<std::uint32_t>& matches,
                          std::string& folded) const {
  if (masks_.empty()) return;
  // The caller's buffer is reused, so its capacity carries over between calls.
  folded.assign(text);
  for (char& c : folded) c = platform::AsciiUpCaseChar(c);
  const std::string_view key = folded;

  std::vector<std::uint32_t> found;
  // Exact entries are taken without calling a matcher. Each distinct mask is filed in one place
  // only, so found never holds it twice.
  if (const auto plain = exact_.find(key); plain != exact_.end()) {
    found.insert(found.end(), plain->second.begin(), plain->second.end());
  }
  for (const Anchored& head : heads_) {
    if (head.Length > key.size()) continue;
    if (const auto entry = head.Masks.find(key.substr(0, head.Length)); entry != head.Masks.end()) {
      AddCandidates(entry->second, text, found);
    }
  }
  for (const Anchored& tail : tails_) {
    // This check also keeps key.size() - tail.Length from wrapping below zero.
    if (tail.Length > key.size()) continue;
    if (const auto entry = tail.Masks.find(key.substr(key.size() - tail.Length));
        entry != tail.Masks.end()) {
      AddCandidates(entry->second, text, found);
    }
  }
  AddCandidates(others_, text, found);
  if (found.empty()) return;

  const std::size_t start = matches.size();
  for (const std::uint32_t distinct : found) {
    matches.insert(matches.end(), positions_[distinct].begin(), positions_[distinct].end());
  }
  // found is ordered by where the masks are filed, not by position, so the appended range is
  // sorted here. Earlier contents of matches are left as they were, and no position repeats
  // because distinct masks own disjoint positions.
  std::sort(matches.begin() + static_cast<std::ptrdiff_t>(start), matches.end());
}

}  // namespace qm::scanners

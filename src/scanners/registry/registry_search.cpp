/*
 * Groups registry patterns by root and key path once, then answers each pattern's findings from a
 * shared search. The TRegistryPatternIndex constructor sorts every pattern into a Group and builds
 * per-group tables of named values, value-name masks and data masks. It also files the first
 * wildcard component of each wildcard group under a ListingKey. A TRegistrySearch searches a whole
 * group the first time any member's events are taken, expanding wildcard paths through cached
 * listings and open checks, then reading values through a ValueCache. Findings go into per-pattern
 * event lists that TakeEvents moves out; once a stop is seen, later answers are empty.
 */
#include "scanners/registry/registry_search.h"

#include <fmt/format.h>

#include <utility>

#include "platform/base/ascii_case.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_listing.h"
#include "platform/registry_names.h"
#include "platform/registry_value_reader.h"
#include "platform/text_matching.h"
#include "scanners/registry/key_path_wildcards.h"

namespace qm::scanners {
namespace {

// Work steps between two questions whether to stop.
constexpr unsigned kStopCheckInterval = 64;

// The key of a listing or an open: the root and the path, letters folded
// (the registry compares names without regard to case).
std::string ListingKey(os::HKEY root, std::string_view path) {
  std::string key = fmt::format("{:08X}|", root);
  key += path;
  // The root fills the first nine characters (eight hex digits and the bar), so folding starts at
  // index 9; for example the paths "Software\Foo" and "software\foo" both give a key ending in
  // "|SOFTWARE\FOO".
  for (std::size_t i = 9; i < key.size(); ++i) key[i] = platform::AsciiUpCaseChar(key[i]);
  return key;
}

// The data mask of a pattern: a "*" that is not escaped makes it a mask,
// otherwise the whole (unescaped) text is compared.
TNameMask DataMask(const std::string& valueData) {
  // For example "abc*" becomes a Simple mask kept as written, while "abc" becomes a Folded
  // comparison with escaped stars turned into plain ones.
  if (platform::FindUnescaped(valueData, '*') != std::string::npos) {
    return {TMaskKind::Simple, valueData};
  }
  return {TMaskKind::Folded, platform::UnescapeStars(valueData)};
}

bool HasValueNameWildcard(const std::string& valueName) {
  return platform::FindUnescaped(valueName, '*') != std::string::npos;
}

}  // namespace

// ---- The index ---------------------------------------------------------------

TRegistryPatternIndex::TRegistryPatternIndex(const std::vector<const TRegistryPattern*>& patterns)
    : groupOf_(patterns.size(), kNoGroup) {
  // Group keys are the root in hex, a bar and the key path as written, so two patterns share a
  // group only when both are spelled alike; the tables below are indexed by group and grow in step
  // with groups_.
  std::unordered_map<std::string, std::uint32_t> groupByPath;
  // Per group: the named values by folded name, and the value name masks.
  std::vector<std::unordered_map<std::string, std::size_t>> namedByName;
  std::vector<std::vector<TNameMask>> valueNameMasks;
  std::vector<std::vector<std::vector<TNameMask>>> dataMasks;
  std::unordered_map<std::string, std::vector<std::string>> firstMasks;

  for (std::uint32_t position = 0; position < patterns.size(); ++position) {
    const TRegistryPattern& pattern = *patterns[position];
    // Every pattern gets a record, even one that cannot match, so records_ and groupOf_ stay
    // indexed by position; such a pattern keeps kNoGroup and TakeEvents answers it with nothing.
    records_.push_back(pattern.Record);
    if (!pattern.CanMatch()) continue;
    const auto [entry, added] = groupByPath.try_emplace(
        fmt::format("{:08X}|{}", pattern.RootKey, pattern.KeyPath),
        static_cast<std::uint32_t>(groups_.size()));
    if (added) {
      Group group;
      group.Root = pattern.RootKey;
      group.KeyPath = pattern.KeyPath;
      group.Wildcard = HasKeyPathWildcard(group.Root, group.KeyPath);
      if (group.Wildcard) {
        const std::size_t star =
            FindKeyPathStar(group.KeyPath, KeyPathStarStart(group.Root, group.KeyPath));
        const TKeyPathStep step = FirstKeyPathStep(group.KeyPath, star);
        // The first component is filed under the key where expansion starts: the root itself when
        // the star lies in the first step, otherwise the literal path before it; GetListing
        // matches all components filed under one key in one pass.
        if (!step.HasLiteral) {
          firstMasks[ListingKey(group.Root, "")].emplace_back(step.Component);
        } else {
          // The component after the literal path is the first to be matched.
          const std::size_t next = FindKeyPathStar(step.Rest);
          firstMasks[ListingKey(group.Root, step.Literal)].emplace_back(
              FirstKeyPathStep(step.Rest, next).Component);
        }
      }
      groups_.push_back(std::move(group));
      namedByName.emplace_back();
      valueNameMasks.emplace_back();
      dataMasks.emplace_back();
    }
    const std::uint32_t groupIndex = entry->second;
    Group& group = groups_[groupIndex];
    groupOf_[position] = groupIndex;
    group.Members.push_back(position);

    if (pattern.Shape == TRegistryShape::rsKey) {
      group.Keys.push_back(position);
      continue;
    }
    const bool withData = pattern.Shape == TRegistryShape::rsValueData;
    if (HasValueNameWildcard(pattern.ValueName)) {
      // Each value-name wildcard pattern gets its own mask and a one-member entry in
      // WildcardMembers, so a mask index found in SearchValues picks exactly that pattern's entry.
      valueNameMasks[groupIndex].push_back({TMaskKind::Wildcard, pattern.ValueName});
      group.WildcardMembers.push_back(
          {{position, pattern.Shape, withData ? DataMask(pattern.ValueData) : TNameMask{}}});
      continue;
    }
    std::string name = RegistryQueryName(pattern.ValueName);
    // Plain value names are merged case-blind: patterns naming "Run" and "RUN" share one
    // NamedValue read once, while each member keeps its own spelling for its hit.
    const auto [named, newName] = namedByName[groupIndex].try_emplace(
        platform::AsciiUpCase(name), group.Named.size());
    if (newName) {
      group.Named.push_back({name, {}, {}, {}});
      dataMasks[groupIndex].emplace_back();
    }
    NamedValue& value = group.Named[named->second];
    // Data members and their masks are pushed in the same order, so an index returned by
    // DataMasks.Find is also an index into Data.
    if (withData) {
      value.Data.push_back({position, std::move(name)});
      dataMasks[groupIndex][named->second].push_back(DataMask(pattern.ValueData));
    } else {
      value.Exists.push_back({position, std::move(name)});
    }
  }

  for (std::size_t g = 0; g < groups_.size(); ++g) {
    groups_[g].ValueNameMasks = TNameMaskIndex(valueNameMasks[g]);
    for (std::size_t n = 0; n < groups_[g].Named.size(); ++n) {
      groups_[g].Named[n].DataMasks = TNameMaskIndex(dataMasks[g][n]);
    }
  }
  // Masks and the wildcard index are built in the same order, so a match index from Index is an
  // index into Masks; a mask given by several groups appears once per group.
  for (auto& [key, masks] : firstMasks) {
    std::vector<TNameMask> wildcards;
    for (const std::string& mask : masks) wildcards.push_back({TMaskKind::Wildcard, mask});
    firstComponents_.emplace(key, FirstComponents{std::move(masks), TNameMaskIndex(wildcards)});
  }
}

// ---- The search --------------------------------------------------------------

// The subkeys of a key, the keys among them that open, and which of them
// each mask matched.
struct TRegistrySearch::Listing {
  std::vector<std::string> Names;
  std::vector<std::int8_t> Openable;  // -1 not tried yet
  // A mask keeps its entry even when it matched no name, so it is not scanned again.
  std::unordered_map<std::string, std::vector<std::uint32_t>> Matches;  // by mask
};

// The values of one open key, each read at most once.
class TRegistrySearch::ValueCache {
 public:
  explicit ValueCache(os::HKEY key) : key_(key) {}

  bool Exists(const std::string& name) {
    Entry& entry = Get(name);
    if (entry.Exists < 0) {
      std::uint32_t type = 0;
      std::uint32_t size = 0;
      // The query asks for type and size with no data buffer, so it only tests whether the value
      // exists.
      entry.Exists =
          os::RegQueryValueExA(key_, name, &type, nullptr, &size) == os::ERROR_SUCCESS ? 1 : 0;
    }
    return entry.Exists == 1;
  }
  // The value's data as text; nothing when it cannot be read.
  const std::string* Text(const std::string& name) {
    Entry& entry = Get(name);
    if (entry.Readable < 0) {
      // A failed read is remembered as 0 as well, so an unreadable value is not read again.
      entry.Readable = platform::ReadRegValueText(key_, name, false, entry.Text) ? 1 : 0;
    }
    return entry.Readable == 1 ? &entry.Text : nullptr;
  }
  std::uint32_t Type(const std::string& name) {
    Entry& entry = Get(name);
    if (!entry.TypeKnown) {
      entry.Type = platform::GetRegValueType(key_, name);
      entry.TypeKnown = true;
    }
    return entry.Type;
  }

 private:
  struct Entry {
    std::int8_t Exists = -1;
    std::int8_t Readable = -1;
    bool TypeKnown = false;
    std::uint32_t Type = 0;
    std::string Text;
  };
  // Names are folded before lookup, so spellings that differ only in case share one entry and one
  // read.
  Entry& Get(const std::string& name) { return entries_[platform::AsciiUpCase(name)]; }

  os::HKEY key_;
  std::unordered_map<std::string, Entry> entries_;
};

TRegistrySearch::TRegistrySearch(const TRegistryPatternIndex& index, std::string userSid,
                                 std::function<bool()> stopRequested)
    : index_(index),
      userSid_(std::move(userSid)),
      stopRequested_(std::move(stopRequested)),
      groupDone_(index.groups_.size(), 0),
      events_(index.Count()) {}

TRegistrySearch::~TRegistrySearch() = default;

std::vector<TRegistrySearchEvent> TRegistrySearch::TakeEvents(std::size_t position) {
  // at() throws for a position beyond the index. The first member asked for searches its whole
  // group, filling every member's events; later members only have theirs moved out.
  const std::uint32_t group = index_.groupOf_.at(position);
  if (stopped_ || group == TRegistryPatternIndex::kNoGroup) return {};
  if (!groupDone_[group]) {
    // Marked before searching, so a group is searched at most once per TRegistrySearch even when
    // the search stops partway.
    groupDone_[group] = 1;
    if (!SearchGroup(index_.groups_[group])) return {};
  }
  return std::move(events_[position]);
}

bool TRegistrySearch::StopNow() {
  // Only every 64th call asks the callback: calls 1 to 63 return false at once, call 64 asks; once
  // true, stopped_ stays set and the callback is not asked again.
  if (!stopped_ && ++checks_ % kStopCheckInterval == 0 && stopRequested_ && stopRequested_()) {
    stopped_ = true;
  }
  return stopped_;
}

void TRegistrySearch::Add(std::uint32_t position, std::unique_ptr<TRegistryHit> hit) {
  events_[position].push_back({std::move(hit), {}});
}

bool TRegistrySearch::SearchGroup(const Group& group) {
  if (!group.Wildcard) {
    SearchKey(group, group.Root, group.KeyPath);
    return !stopped_;
  }
  std::vector<std::string> paths;
  // All matching paths are collected before any key is searched; a stop during expansion gives
  // false with no key of the group searched.
  if (!Expand(group.Root, {}, group.KeyPath, true, paths)) return false;
  for (const std::string& path : paths) {
    if (StopNow()) return false;
    // The user's own hive below HKEY_USERS is HKEY_CURRENT_USER.
    if (group.Root == os::HKEY_USERS && !userSid_.empty() && path.size() > userSid_.size() &&
        path[userSid_.size()] == '\\' &&
        platform::AsciiSameText(std::string_view(path).substr(0, userSid_.size()), userSid_)) {
      // For example the path made of the SID, a backslash and "Software" is searched as "Software"
      // under HKEY_CURRENT_USER; the SID alone, with no backslash after it, stays under
      // HKEY_USERS.
      SearchKey(group, os::HKEY_CURRENT_USER, path.substr(userSid_.size() + 1));
    } else {
      SearchKey(group, group.Root, path);
    }
  }
  return !stopped_;
}

bool TRegistrySearch::Expand(os::HKEY root, const std::string& prefix, std::string_view rest,
                             bool top, std::vector<std::string>& paths) {
  // Only the top call starts the star search at KeyPathStarStart; deeper calls get a rest that
  // follows an expanded component and search from 0. With no star left the joined path is a
  // result.
  const std::size_t star = FindKeyPathStar(rest, top ? KeyPathStarStart(root, rest) : 0);
  if (star == std::string_view::npos) {
    paths.push_back(JoinKeyPath(prefix, rest));
    return true;
  }
  const TKeyPathStep step = FirstKeyPathStep(rest, star);
  if (step.HasLiteral) {
    const std::string literal = JoinKeyPath(prefix, step.Literal);
    // A literal part that does not open ends this branch with no paths, but it is not a stop, so
    // true is returned.
    if (!CanOpen(root, literal)) return true;
    return Expand(root, literal, step.Rest, false, paths);
  }
  // Listings are held by unique_ptr in listings_, so this reference survives the listings the
  // recursive calls below add.
  Listing& listing = GetListing(root, prefix);
  // The list of matches stays put while deeper listings are made.
  const std::vector<std::uint32_t>& matching = MatchingNames(listing, step.Component);
  for (const std::uint32_t name : matching) {
    if (StopNow()) return false;
    std::string child = JoinKeyPath(prefix, listing.Names[name]);
    std::int8_t& openable = listing.Openable[name];
    // Each child is tried once per listing, and the result is kept for later expansions through
    // the same key.
    if (openable < 0) openable = CanOpen(root, child) ? 1 : 0;
    if (openable == 0) continue;
    if (step.Rest.empty()) {
      paths.push_back(std::move(child));
    } else if (!Expand(root, child, step.Rest, false, paths)) {
      return false;
    }
  }
  return true;
}

TRegistrySearch::Listing& TRegistrySearch::GetListing(os::HKEY root, const std::string& path) {
  const std::string key = ListingKey(root, path);
  // A listing is built once per root and folded path; a key that fails to open is cached with no
  // names and is not opened again.
  auto [entry, added] = listings_.try_emplace(key);
  if (!added) return *entry->second;
  entry->second = std::make_unique<Listing>();
  Listing& listing = *entry->second;
  os::HKEY opened = 0;
  if (os::RegOpenKeyExA(root, path, os::KEY_READ, &opened) == os::ERROR_SUCCESS) {
    if (auto names = platform::ListSubkeys(opened, "*")) listing.Names = std::move(*names);
    os::RegCloseKey(opened);
  }
  listing.Openable.assign(listing.Names.size(), -1);

  // Every first component that begins here is matched in one pass.
  const auto first = index_.firstComponents_.find(key);
  if (first == index_.firstComponents_.end()) return listing;
  // Every mask filed for this key gets an entry, even one that matches no name, so MatchingNames
  // finds it present and skips its own scan.
  for (const std::string& mask : first->second.Masks) listing.Matches.try_emplace(mask);
  for (std::uint32_t name = 0; name < listing.Names.size(); ++name) {
    matches_.clear();
    first->second.Index.Find(listing.Names[name], matches_, folded_);
    for (const std::uint32_t mask : matches_) {
      std::vector<std::uint32_t>& names = listing.Matches[first->second.Masks[mask]];
      // A mask given by several groups is listed once per group.
      if (names.empty() || names.back() != name) names.push_back(name);
    }
  }
  return listing;
}

const std::vector<std::uint32_t>& TRegistrySearch::MatchingNames(Listing& listing,
                                                                 std::string_view mask) {
  // A mask new to this listing is compared with every name once; the positions come out in listing
  // order.
  auto [entry, added] = listing.Matches.try_emplace(std::string(mask));
  if (added) {
    for (std::uint32_t name = 0; name < listing.Names.size(); ++name) {
      if (platform::WildcardMatch(mask, listing.Names[name])) entry->second.push_back(name);
    }
  }
  return entry->second;
}

bool TRegistrySearch::CanOpen(os::HKEY root, const std::string& path) {
  // The result is cached under the folded key, so each key is opened at most once per search,
  // whether or not it opens.
  auto [entry, added] = opens_.try_emplace(ListingKey(root, path), false);
  if (added) {
    os::HKEY key = 0;
    if (os::RegOpenKeyExA(root, path, os::KEY_READ, &key) == os::ERROR_SUCCESS) {
      entry->second = true;
      os::RegCloseKey(key);
    }
  }
  return entry->second;
}

void TRegistrySearch::SearchKey(const Group& group, os::HKEY root, const std::string& path) {
  os::HKEY key = 0;
  const std::uint32_t rc = os::RegOpenKeyExA(root, path, os::KEY_READ, &key);
  // A missing key gives no events at all; any other open error gives one log line to every member
  // of the group, key and value patterns alike.
  if (rc == os::ERROR_FILE_NOT_FOUND || rc == os::ERROR_PATH_NOT_FOUND) return;
  if (rc != os::ERROR_SUCCESS) {
    const std::string line = "Cannot open key " + platform::RootKeyShortName(root) + '\\' + path +
                             ": " + os::ErrorNumberText(rc);
    for (const std::uint32_t position : group.Members) events_[position].push_back({nullptr, line});
    return;
  }
  for (const std::uint32_t position : group.Keys) {
    Add(position, std::make_unique<TRegistryHit>(index_.records_[position], path, root));
  }
  SearchValues(group, root, path, key);
  os::RegCloseKey(key);
}

void TRegistrySearch::SearchValues(const Group& group, os::HKEY root, const std::string& path,
                                   os::HKEY key) {
  // The cache lives for this key only, so reads are shared among the group's patterns at this path
  // but not across paths.
  ValueCache values(key);
  const auto record = [this](std::uint32_t position) {
    return index_.records_[position];
  };
  for (const TRegistryPatternIndex::NamedValue& named : group.Named) {
    // Existence is asked only when some pattern needs it.
    if (!named.Exists.empty() && values.Exists(named.QueryName)) {
      for (const auto& member : named.Exists) {
        Add(member.Position,
            std::make_unique<TRegistryHit>(record(member.Position), member.Name, path, root));
      }
    }
    if (named.Data.empty()) continue;
    const std::string* text = values.Text(named.QueryName);
    // An unreadable value gives no data hits; existence hits already added stay.
    if (text == nullptr) continue;
    matches_.clear();
    named.DataMasks.Find(*text, matches_, folded_);
    for (const std::uint32_t match : matches_) {
      const auto& member = named.Data[match];
      Add(member.Position,
          std::make_unique<TRegistryHit>(record(member.Position), values.Type(named.QueryName),
                                         *text, member.Name, path, root));
    }
  }

  // Value names are listed only when the group has a value-name wildcard; a failed listing gives
  // no wildcard hits.
  if (group.WildcardMembers.empty()) return;
  const auto names = platform::ListValueNames(key, "*");
  if (!names) return;
  std::vector<std::uint32_t> masks;
  for (const std::string& name : *names) {
    masks.clear();
    group.ValueNameMasks.Find(name, masks, folded_);
    for (const std::uint32_t mask : masks) {
      for (const auto& member : group.WildcardMembers[mask]) {
        // A name-only pattern hits on the name match alone; a data pattern also needs the value's
        // text, cached per name, to match its own data mask.
        if (member.Shape == TRegistryShape::rsValue) {
          Add(member.Position,
              std::make_unique<TRegistryHit>(record(member.Position), name, path, root));
          continue;
        }
        const std::string* text = values.Text(name);
        if (text == nullptr || !MaskMatches(member.Data, *text)) continue;
        Add(member.Position, std::make_unique<TRegistryHit>(record(member.Position),
                                                            values.Type(name), *text, name, path,
                                                            root));
      }
    }
  }
}

}  // namespace qm::scanners

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os/registry.h"
#include "scanners/registry/name_mask_index.h"
#include "scanners/registry/registry_hit.h"
#include "scanners/registry/registry_pattern.h"

// The search of a collection's registry patterns with the work shared among
// them. Taken one by one, every wildcard pattern would enumerate the keys it
// passes (a machine's CLSID key has thousands of subkeys) and every pattern
// would open its keys and read its values for itself. Here patterns with the
// same key path are searched together (each key opened once, each value read
// once, data masks looked up in an index), each enumerated key is listed
// once per search, and the wildcard components of all patterns that expand
// the same key are matched against its names in one pass. The hits and log
// lines of each pattern, and their order, are those the pattern-by-pattern
// search gives.
//
// The index is built once after the patterns are loaded and only read
// afterwards; a search keeps its listings and results in a TRegistrySearch
// of its own.
namespace qm::scanners {

// One finding of a pattern: a hit, or (without hit) a line for the log.
struct TRegistrySearchEvent {
  std::unique_ptr<TRegistryHit> Hit;
  std::string LogLine;
};

class TRegistryPatternIndex {
 public:
  // The patterns in search order. The index keeps what it needs of them (it
  // outlives them when the collection loads again during a search); the
  // records must live as long as the index.
  explicit TRegistryPatternIndex(const std::vector<const TRegistryPattern*>& patterns);

  std::size_t Count() const { return records_.size(); }

 private:
  friend class TRegistrySearch;

  static constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};

  struct NamedMember {
    std::uint32_t Position;
    std::string Name;  // the value's name as the hit gives it
  };
  // The patterns of a group that name one value (names compared without
  // regard to case).
  struct NamedValue {
    std::string QueryName;
    std::vector<NamedMember> Exists;  // rsValue
    std::vector<NamedMember> Data;    // rsValueData
    TNameMaskIndex DataMasks;         // of Data, in its order
  };
  struct WildcardMember {
    std::uint32_t Position;
    TRegistryShape Shape;
    TNameMask Data;  // for rsValueData
  };
  // The patterns with one root and key path.
  struct Group {
    os::HKEY Root = 0;
    std::string KeyPath;
    bool Wildcard = false;
    std::vector<std::uint32_t> Members;
    std::vector<std::uint32_t> Keys;  // rsKey
    std::vector<NamedValue> Named;
    TNameMaskIndex ValueNameMasks;  // the value name masks, one per entry of WildcardMembers
    std::vector<std::vector<WildcardMember>> WildcardMembers;
  };
  // The first wildcard components of the groups that begin to expand at one key.
  struct FirstComponents {
    std::vector<std::string> Masks;
    TNameMaskIndex Index;
  };

  std::vector<const core::TDbRecord*> records_;  // per pattern
  std::vector<std::uint32_t> groupOf_;            // per pattern
  std::vector<Group> groups_;
  std::unordered_map<std::string, FirstComponents> firstComponents_;  // by ListingKey
};

class TRegistrySearch {
 public:
  // `userSid` is the current user's SID text: a wildcard path below
  // HKEY_USERS that passes through it is searched below HKEY_CURRENT_USER.
  // `stopRequested` is asked now and then during long work.
  TRegistrySearch(const TRegistryPatternIndex& index, std::string userSid,
                  std::function<bool()> stopRequested);
  ~TRegistrySearch();
  TRegistrySearch(const TRegistrySearch&) = delete;
  TRegistrySearch& operator=(const TRegistrySearch&) = delete;

  // The findings of the pattern at `position`, in the order found; searches
  // its group of patterns when that has not been done yet. Nothing once a
  // stop was requested.
  std::vector<TRegistrySearchEvent> TakeEvents(std::size_t position);

 private:
  struct Listing;
  class ValueCache;
  using Group = TRegistryPatternIndex::Group;

  bool SearchGroup(const Group& group);
  bool Expand(os::HKEY root, const std::string& prefix, std::string_view rest, bool top,
              std::vector<std::string>& paths);
  void SearchKey(const Group& group, os::HKEY root, const std::string& path);
  void SearchValues(const Group& group, os::HKEY root, const std::string& path, os::HKEY key);
  Listing& GetListing(os::HKEY root, const std::string& path);
  const std::vector<std::uint32_t>& MatchingNames(Listing& listing, std::string_view mask);
  bool CanOpen(os::HKEY root, const std::string& path);
  bool StopNow();
  void Add(std::uint32_t position, std::unique_ptr<TRegistryHit> hit);

  const TRegistryPatternIndex& index_;
  std::string userSid_;
  std::function<bool()> stopRequested_;
  bool stopped_ = false;
  unsigned checks_ = 0;
  std::vector<char> groupDone_;
  std::vector<std::vector<TRegistrySearchEvent>> events_;  // per pattern
  std::unordered_map<std::string, std::unique_ptr<Listing>> listings_;
  std::unordered_map<std::string, bool> opens_;
  std::string folded_;  // scratch of the mask indexes
  std::vector<std::uint32_t> matches_;
};

}  // namespace qm::scanners

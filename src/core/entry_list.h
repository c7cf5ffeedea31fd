#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>

#include "core/data_hit.h"
#include "core/hit_kinds.h"

// Lists of hits. A collection's THitList owns the hits its searches found;
// every other list (the failed hits, the lists a front end gathers) is a
// TEntryList that only refers to them and never deletes one.
//
// A list is used by one thread at a time: the worker while it searches, the
// user-interface thread after the worker's end.
namespace qm::core {

class TEntryList {
 public:
  TEntryList() = default;
  virtual ~TEntryList() = default;
  TEntryList(const TEntryList&) = delete;
  TEntryList& operator=(const TEntryList&) = delete;

  // Appends every hit of another list; nothing for no list.
  void AddFrom(const TEntryList* other);
  void Add(TDataHit* hit);
  // Inserts before position `index` (at the end when past it).
  void Insert(std::size_t index, TDataHit* hit);
  // Empties the list.
  void Clear();
  TDataHit* Get(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  int Count() const { return static_cast<int>(items_.size()); }
  bool Contains(const TDataHit* hit) const;

  // Index of the first hit whose IsSameHit with `hit` is true, or -1. The
  // list keeps a hashed index of its hits' same-hit keys from the first
  // call on, so a search that asks for every hit it adds stays linear.
  int IndexOfSame(const TDataHit& hit) const;
  // Hits neither Hidden nor Excluded; with a category other than All only
  // those of that category.
  int CountRemaining(TCategory category) const;
  // Category All: every hit of the list. Otherwise the hits of that
  // category that are Selected and not Hidden.
  int CountSelected(TCategory category) const;

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  struct SameKey {
    std::type_index Type;
    std::string Key;
    bool operator==(const SameKey&) const = default;
  };
  struct SameKeyHash {
    std::size_t operator()(const SameKey& key) const;
  };
  static SameKey SameKeyOf(const TDataHit& hit);
  long long SlotAt(std::size_t position) const {
    return frontSlot_ + static_cast<long long>(position);
  }
  void BuildSameKeyIndex() const;
  void BuildMemberIndex() const;
  void DropIndexes();
  // Called after a hit was put at `position`.
  void Indexed(std::size_t position);

  std::deque<TDataHit*> items_;
  // Each hit has a slot number that stays while hits are added at either
  // end: the front's slot is `frontSlot_`, the others follow in list order.
  long long frontSlot_ = 0;
  // Each index is built on first use and kept up to date while hits are
  // added at either end; an insertion in the middle drops them until they
  // are asked again.
  mutable bool sameKeysIndexed_ = false;
  mutable std::unordered_map<SameKey, long long, SameKeyHash> firstSlotBySameKey_;
  mutable bool membersIndexed_ = false;
  mutable std::unordered_set<const TDataHit*> members_;
};

// The hits of a collection, owned by it: each hit comes in as a
// std::unique_ptr and lives until FreeAll or the list's end.
class THitList : public TEntryList {
 public:
  THitList() = default;
  ~THitList() override;

  TDataHit& Add(std::unique_ptr<TDataHit> hit);
  TDataHit& Insert(std::size_t index, std::unique_ptr<TDataHit> hit);
  // Deletes every hit, last to first, then empties the list.
  void FreeAll();

 private:
  // Only owned hits come in, and none leaves without being deleted.
  using TEntryList::AddFrom;
  using TEntryList::Clear;

  std::deque<std::unique_ptr<TDataHit>> owned_;  // in list order
};

}  // namespace qm::core

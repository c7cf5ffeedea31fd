/*
 * Keeps hits in a deque of pointers with two lazily built hash indexes, one of member pointers and
 * one mapping same-hit keys to the first slot holding them. Adding at either end updates a built
 * index in place through Indexed; a middle insertion or Clear drops both until the next Contains
 * or IndexOfSame rebuilds them. THitList adds ownership, keeping one unique_ptr per hit in the
 * same order.
 */
#include "core/entry_list.h"

#include <algorithm>
#include <functional>
#include <typeinfo>
#include <vector>

namespace qm::core {

std::size_t TEntryList::SameKeyHash::operator()(const SameKey& key) const {
  // Combines the string hash with a multiplied hash of the dynamic type, so equal keys of
  // different hit classes usually land apart.
  return std::hash<std::string>()(key.Key) ^ (key.Type.hash_code() * 0x9E3779B97F4A7C15u);
}

TEntryList::SameKey TEntryList::SameKeyOf(const TDataHit& hit) {
  return SameKey{std::type_index(typeid(hit)), hit.GetSameHitKey()};
}

void TEntryList::AddFrom(const TEntryList* other) {
  if (other == nullptr) return;
  // A copy first: a list appended to itself must not be read while it grows.
  const std::vector<TDataHit*> added(other->items_.begin(), other->items_.end());
  for (TDataHit* hit : added) Add(hit);
}

void TEntryList::Add(TDataHit* hit) {
  items_.push_back(hit);
  Indexed(items_.size() - 1);
}

void TEntryList::Insert(std::size_t index, TDataHit* hit) {
  if (index >= items_.size()) {
    Add(hit);
    return;
  }
  if (index == 0) {
    items_.push_front(hit);
    // Front insertions lower frontSlot_, so every existing hit keeps its slot and the built
    // indexes stay valid.
    --frontSlot_;
    Indexed(0);
    return;
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), hit);
  DropIndexes();  // the slots after the insertion moved
}

void TEntryList::Clear() {
  items_.clear();
  frontSlot_ = 0;
  DropIndexes();
}

void TEntryList::DropIndexes() {
  sameKeysIndexed_ = false;
  firstSlotBySameKey_.clear();
  membersIndexed_ = false;
  members_.clear();
}

void TEntryList::Indexed(std::size_t position) {
  const TDataHit* hit = items_[position];
  if (membersIndexed_) members_.insert(hit);
  if (!sameKeysIndexed_) return;
  const long long slot = SlotAt(position);
  const auto [entry, added] = firstSlotBySameKey_.try_emplace(SameKeyOf(*hit), slot);
  // A hit pushed at the front has a lower slot than an equal key already indexed, so it becomes
  // the first; with frontSlot_ now -1, the new front hit's slot -1 replaces slot 1.
  if (!added && slot < entry->second) entry->second = slot;
}

void TEntryList::BuildSameKeyIndex() const {
  firstSlotBySameKey_.clear();
  firstSlotBySameKey_.reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    firstSlotBySameKey_.try_emplace(SameKeyOf(*items_[i]), SlotAt(i));
  }
  sameKeysIndexed_ = true;
}

void TEntryList::BuildMemberIndex() const {
  members_.clear();
  members_.reserve(items_.size());
  members_.insert(items_.begin(), items_.end());
  membersIndexed_ = true;
}

bool TEntryList::Contains(const TDataHit* hit) const {
  if (!membersIndexed_) BuildMemberIndex();
  return members_.contains(hit);
}

int TEntryList::IndexOfSame(const TDataHit& hit) const {
  if (!sameKeysIndexed_) BuildSameKeyIndex();
  const auto found = firstSlotBySameKey_.find(SameKeyOf(hit));
  if (found == firstSlotBySameKey_.end()) return -1;
  // Subtracting frontSlot_ turns the slot back into a position: slot -1 with frontSlot_ -1 is
  // position 0.
  return static_cast<int>(found->second - frontSlot_);
}

int TEntryList::CountRemaining(TCategory category) const {
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(), [category](const TDataHit* hit) {
        if (hit->Hidden || hit->Excluded) return false;
        return category == TCategory::All || CategoryOfHitKind(hit->HitKind) == category;
      }));
}

int TEntryList::CountSelected(TCategory category) const {
  if (category == TCategory::All) return Count();
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(), [category](const TDataHit* hit) {
        return hit->Selected && !hit->Hidden && CategoryOfHitKind(hit->HitKind) == category;
      }));
}

THitList::~THitList() {
  FreeAll();
}

TDataHit& THitList::Add(std::unique_ptr<TDataHit> hit) {
  TDataHit& added = *hit;
  owned_.push_back(std::move(hit));
  TEntryList::Add(&added);
  return added;
}

TDataHit& THitList::Insert(std::size_t index, std::unique_ptr<TDataHit> hit) {
  TDataHit& added = *hit;
  // The same clamp as TEntryList::Insert keeps owned_ in list order.
  const std::size_t at = std::min(index, owned_.size());
  owned_.insert(owned_.begin() + static_cast<std::ptrdiff_t>(at), std::move(hit));
  TEntryList::Insert(at, &added);
  return added;
}

void THitList::FreeAll() {
  // Nothing in the list refers to a deleted hit, not even while deleting.
  TEntryList::Clear();
  while (!owned_.empty()) owned_.pop_back();
}

}  // namespace qm::core

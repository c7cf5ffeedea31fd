#include "core/entry_list.h"

#include <algorithm>

#include "core/hit_kinds.h"

namespace qm::core {

void TEntryList::AddFrom(const TEntryList* other) {
  if (other == nullptr) return;
  // A copy first: a list appended to itself must not be read while it grows.
  const std::vector<TDataHit*> added = other->items_;
  items_.insert(items_.end(), added.begin(), added.end());
}

void TEntryList::Insert(std::size_t index, TDataHit* hit) {
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), hit);
}

void TEntryList::FreeAll() {
  while (!items_.empty()) {
    delete items_.back();
    items_.pop_back();
  }
}

bool TEntryList::Contains(const TDataHit* hit) const {
  return std::find(items_.begin(), items_.end(), hit) != items_.end();
}

int TEntryList::IndexOfSame(const TDataHit& hit) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->IsSameHit(hit)) return static_cast<int>(i);
  }
  return -1;
}

int TEntryList::CountRemaining(int category) const {
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(), [category](const TDataHit* hit) {
        if (hit->Hidden || hit->Excluded) return false;
        return category == 0 || CategoryOfHitKind(hit->HitKind) == category;
      }));
}

int TEntryList::CountSelected(int category) const {
  if (category == 0) return Count();
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(), [category](const TDataHit* hit) {
        return hit->Selected && !hit->Hidden && CategoryOfHitKind(hit->HitKind) == category;
      }));
}

}  // namespace qm::core

#pragma once

#include <cstddef>
#include <vector>

#include "core/data_hit.h"

// A list of hits by reference. A collection's hit list owns its hits in the
// sense that FreeAll deletes them; other lists (failed hits, gathered lists)
// only refer to them.
namespace qm::core {

class TEntryList {
 public:
  TEntryList() = default;
  TEntryList(const TEntryList&) = delete;
  TEntryList& operator=(const TEntryList&) = delete;

  // Appends every hit of another list; nothing for no list.
  void AddFrom(const TEntryList* other);
  void Add(TDataHit* hit) { items_.push_back(hit); }
  void Insert(std::size_t index, TDataHit* hit);
  // Deletes every hit, last to first, then empties the list.
  void FreeAll();
  // Empties the list without deleting the hits.
  void Clear() { items_.clear(); }
  TDataHit* Get(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  int Count() const { return static_cast<int>(items_.size()); }
  bool Contains(const TDataHit* hit) const;

  // Index of the first hit whose IsSameHit with `hit` is true, or -1.
  int IndexOfSame(const TDataHit& hit) const;
  // Hits neither Hidden nor Excluded; with a category other than 0 only those
  // of that category.
  int CountRemaining(int category) const;
  // Category 0: every hit of the list. Otherwise the hits of that category
  // that are Selected and not Hidden.
  int CountSelected(int category) const;

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<TDataHit*> items_;
};

}  // namespace qm::core

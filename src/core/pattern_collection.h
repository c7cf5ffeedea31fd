#pragma once

#include <memory>

#include "core/entry_list.h"
#include "core/operation_thread.h"
#include "core/scan_collection.h"
#include "core/typed_views.h"

// What a scanner builds on: a collection whose patterns are all of its own
// pattern class, a worker that knows its collection's class, typed views of
// hits, and the compiled form of the patterns.
//
// Compile once, scan many. LoadSearchFile turns the database records into
// patterns and then, once, lets the collection compile them (BuildIndex of
// TIndexedCollection): a hash of names, a tree of registry keys with their
// wildcards expanded, a signature engine's database. The index is read-only
// from then on and shared: each worker takes it (a std::shared_ptr) when it
// is created, on the user-interface thread, so a later load never changes
// it under a running search, and the worker's helper threads read the same
// index at once without a lock. What matching writes as it goes (folded
// texts, match lists, a signature engine's scratch space) is per thread: a
// worker and each of its helpers keep their own next to the shared index.
// The index refers to database records, never to Patterns, which the next
// load empties.
namespace qm::core {

// The hits of a list that are of class HitT (a subclass of TDataHit), as
// HitT&, in list order.
template <typename HitT>
auto HitsOf(const TEntryList& list) {
  return FilteredView(
      list, [](TDataHit* hit) { return dynamic_cast<HitT*>(hit) != nullptr; },
      [](TDataHit* hit) -> HitT& { return static_cast<HitT&>(*hit); });
}

// A collection whose patterns are PatternT and whose own hits are HitT
// (its Hits may hold hits of other classes too, such as the running-process
// hits of the cross-check).
template <typename PatternT, typename HitT>
class TPatternCollection : public TColEntries {
 public:
  std::unique_ptr<TClsFindEntry> CreateEntry(const TDbRecord& record) final {
    return CreatePattern(record);
  }

  // The patterns as PatternT&, in database order (only CreatePattern makes
  // them).
  auto OwnPatterns() const {
    return FilteredView(
        Patterns, [](const std::unique_ptr<TClsFindEntry>&) { return true; },
        [](const std::unique_ptr<TClsFindEntry>& pattern) -> const PatternT& {
          return static_cast<const PatternT&>(*pattern);
        });
  }
  // The hits of class HitT in Hits, in list order.
  auto OwnHits() const { return HitsOf<HitT>(Hits); }

 protected:
  // The pattern for a record of the collection's kinds, or nothing.
  virtual std::unique_ptr<PatternT> CreatePattern(const TDbRecord& record) = 0;
};

// A collection with a compiled, read-only index of its patterns, built
// once per load and shared by every thread of its searches.
template <typename PatternT, typename HitT, typename IndexT>
class TIndexedCollection : public TPatternCollection<PatternT, HitT> {
 public:
  // The index of the last load; nothing before the first.
  std::shared_ptr<const IndexT> Index() const { return index_; }

 protected:
  // Builds the index of the patterns just loaded (OwnPatterns; none after a
  // failed load).
  virtual std::shared_ptr<const IndexT> BuildIndex() const = 0;

 private:
  void PatternsLoaded() final { index_ = BuildIndex(); }

  std::shared_ptr<const IndexT> index_;
};

// A worker of collection class CollectionT.
template <typename CollectionT>
class TScanThread : public TOperationThread {
 public:
  TScanThread(bool createSuspended, CollectionT* owner, TOperation mode)
      : TOperationThread(createSuspended, owner, mode) {}

 protected:
  CollectionT& Collection() const { return static_cast<CollectionT&>(*Owner); }
};

}  // namespace qm::core

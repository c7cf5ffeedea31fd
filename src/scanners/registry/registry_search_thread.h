#pragma once

#include <memory>

#include "core/pattern_collection.h"

// The registry collection's worker. The search runs the Winsock catalogue
// check first and then every registry definition in order, reporting each
// definition's hits in the order found; the removal removes every chosen
// hit after backing it up, then repairs the Winsock catalogue.
namespace qm::scanners {

class TRegistryPatternList;
struct TRegistryIndex;

class TRegistrySearchThread : public core::TScanThread<TRegistryPatternList> {
 public:
  // Takes the collection's index of its last load.
  TRegistrySearchThread(bool createSuspended, TRegistryPatternList* owner, core::TOperation mode);

 protected:
  void DoSearch() override;
  void DoRemoveAndBackup() override;

 private:
  std::shared_ptr<const TRegistryIndex> index_;
};

}  // namespace qm::scanners

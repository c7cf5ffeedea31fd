#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/pattern_collection.h"
#include "scanners/hosts/host_hit.h"
#include "scanners/hosts/host_mask_index.h"
#include "scanners/hosts/host_pattern.h"

// The collection of the hosts scanner (category Hosts).
namespace qm::scanners {

// The compiled form of the loaded "H" patterns, shared by the searches:
// the masks' index and each pattern's record, by pattern number.
struct THostsIndex {
  explicit THostsIndex(const std::vector<THostMasks>& masks) : Masks(masks) {}

  THostMaskIndex Masks;
  std::vector<const core::TDbRecord*> Records;
};

class THostPatternList
    : public core::TIndexedCollection<THostPattern, THostHit, THostsIndex> {
 public:
  int CheckSearchReady() override { return 0; }
  std::unique_ptr<core::TOperationThread> CreateThread(core::TOperation mode,
                                                       bool suspended) override;
  core::TCategory Category() const override { return core::TCategory::Hosts; }
  std::string ClassName() const override { return "THostPatternList"; }

 protected:
  std::unique_ptr<THostPattern> CreatePattern(const core::TDbRecord& record) override;
  std::shared_ptr<const THostsIndex> BuildIndex() const override;
};

}  // namespace qm::scanners

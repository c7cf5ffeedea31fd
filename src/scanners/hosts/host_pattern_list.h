#pragma once

#include "core/scan_collection.h"

// The collection of the hosts scanner (category 5).
namespace qm::scanners {

class THostPatternList : public core::TColEntries {
 public:
  int CheckSearchReady() override { return 0; }
  std::unique_ptr<core::TClsFindEntry> CreateEntry(const core::TDbRecord& record) override;
  std::unique_ptr<core::TOperationThread> CreateThread(int mode, bool suspended) override;
  int Category() const override;
  std::string ClassName() const override { return "THostPatternList"; }
};

}  // namespace qm::scanners

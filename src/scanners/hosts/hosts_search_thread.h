#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/pattern_collection.h"

// Searches the hosts file for the collection's patterns, and removes the
// chosen host names from it after copying it into the backup set.
namespace qm::scanners {

class THostPatternList;
struct THostsIndex;

class THostsSearchThread : public core::TScanThread<THostPatternList> {
 public:
  // Takes the collection's index of its patterns as it stands now.
  THostsSearchThread(bool createSuspended, THostPatternList* owner, core::TOperation mode);

 protected:
  void DoSearch() override;
  void DoRemoveAndBackup() override;
  // "DoSearch (" or "DoRemove Exception(", the error text, ")".
  std::string OwnFailureText(core::TOperation mode, std::string_view error) const override;

 private:
  std::shared_ptr<const THostsIndex> index_;
};

}  // namespace qm::scanners

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/operation_thread.h"

// Searches the hosts file for the collection's patterns, and removes the
// chosen host names from it after copying it into the backup set.
namespace qm::scanners {

class THostHit;

class THostsSearchThread : public core::TOperationThread {
 public:
  using TOperationThread::TOperationThread;

 protected:
  void DoSearch() override;
  void DoRemoveAndBackup() override;

 private:
  void SearchHostsFile();
  void RemoveChosenNames();
  // The hits stay in the file: they go to the failed list with the reason,
  // and the failure is logged.
  void FailRemoval(const std::string& errorText, const std::vector<THostHit*>& hits);
  void LogRemovalFailure(std::string_view errorText);
};

}  // namespace qm::scanners

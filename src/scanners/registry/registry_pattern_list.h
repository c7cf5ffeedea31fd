#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/pattern_collection.h"
#include "scanners/lsp/lsp_catalog_scan.h"
#include "scanners/registry/registry_hit.h"
#include "scanners/registry/registry_pattern.h"
#include "scanners/registry/registry_search.h"

// The collection of the registry scanner (category Registry): keys, values
// and value data named by "RK", "RV" and "RD" definitions, and the
// provider-file masks ("LSPStr") of the Winsock catalogue check that starts
// its search. Its removal ends with the repair of the Winsock catalogue.
namespace qm::scanners {

// The compiled form of the loaded patterns, shared by the searches: the
// shared-work search index, what the search reports for each pattern, and
// the catalogue check's provider masks.
struct TRegistryIndex {
  // One pattern, by its position in the collection.
  struct TStep {
    bool Searched = false;  // a key, value or value-data pattern
    std::string Activity;   // the progress text while it is searched
  };

  explicit TRegistryIndex(const std::vector<const TRegistryPattern*>& patterns);

  TRegistryPatternIndex Search;
  std::vector<TStep> Steps;
  std::vector<TLspProviderMask> LspMasks;
};

class TRegistryPatternList
    : public core::TIndexedCollection<TRegistryPattern, TRegistryHit, TRegistryIndex> {
 public:
  // The first collection made enables the backup and restore privileges of
  // the process (once per process).
  TRegistryPatternList();

  int CheckSearchReady() override { return 0; }
  std::unique_ptr<core::TOperationThread> CreateThread(core::TOperation mode,
                                                       bool suspended) override;
  core::TCategory Category() const override { return core::TCategory::Registry; }
  std::string ClassName() const override { return "TRegistryPatternList"; }

 protected:
  std::unique_ptr<TRegistryPattern> CreatePattern(const core::TDbRecord& record) override;
  std::shared_ptr<const TRegistryIndex> BuildIndex() const override;
};

// Enables "SeBackupPrivilege" and "SeRestorePrivilege" on the NT family,
// once per process; failures are ignored. They let the registry calls reach
// keys whose permissions would keep the program out.
void EnableRegistryPrivileges();

}  // namespace qm::scanners

/*
 * Runs a registry collection's search and cleanup on a scan thread. DoSearch first checks the
 * Winsock catalogue with the index's LSP masks, then walks the index's steps in order, taking each
 * searched step's events from one TRegistrySearch and passing hits to AddHit and log lines to
 * WriteLog. DoRemoveAndBackup goes through the collection's hits, removing selected registry hits
 * and setting other selected ones aside as failed, then repairs the Winsock chain.
 */
#include "scanners/registry/registry_search_thread.h"

#include <chrono>
#include <optional>
#include <vector>

#include "core/progress_throttle.h"
#include "platform/base/log_sink.h"
#include "platform/system_descriptions.h"
#include "scanners/lsp/lsp_catalog_scan.h"
#include "scanners/lsp/lsp_chain_repair.h"
#include "scanners/registry/registry_hit.h"
#include "scanners/registry/registry_pattern_list.h"
#include "scanners/registry/registry_removal.h"
#include "scanners/registry/registry_search.h"

namespace qm::scanners {
namespace {

// A progress report after a definition at most every 300 ms; the first
// always reports.
constexpr core::TProgressThrottle::TRule kProgressRule{.Interval = std::chrono::milliseconds(300)};

}  // namespace

TRegistrySearchThread::TRegistrySearchThread(bool createSuspended, TRegistryPatternList* owner,
                                             core::TOperation mode)
    : TScanThread(createSuspended, owner, mode), index_(owner->Index()) {
  // With no index from the collection's last load an empty one is used, so DoSearch runs the
  // catalogue check and then finds no steps.
  if (!index_) index_ = std::make_shared<TRegistryIndex>(std::vector<const TRegistryPattern*>{});
}

void TRegistrySearchThread::DoSearch() {
  ScanLspCatalog(*this, index_->LspMasks);

  const std::size_t count = index_->Steps.size();
  // Terminated() is both the search's stop callback and the loop's own check; each position serves
  // both as the step index and as the pattern position in the search index.
  TRegistrySearch search(index_->Search, platform::GetUserIdText(), [this] { return Terminated(); });
  core::TProgressThrottle progress(static_cast<long long>(count), kProgressRule);
  for (std::size_t position = 0; position < count; ++position) {
    if (Terminated()) break;
    const TRegistryIndex::TStep& step = index_->Steps[position];
    // A step that is not searched is skipped without taking its events and without a progress
    // check.
    if (!step.Searched) continue;
    for (TRegistrySearchEvent& event : search.TakeEvents(position)) {
      if (event.Hit) {
        AddHit(std::move(event.Hit));
      } else {
        WriteLog(event.LogLine);
      }
    }
    if (const std::optional<int> percent = progress.Check(static_cast<long long>(position))) {
      NotifyProgress(*percent, step.Activity);
      progress.Reported(*percent);
    }
  }
}

void TRegistrySearchThread::DoRemoveAndBackup() {
  TRegistryPatternList& collection = Collection();
  WriteLog("*** begin registry cleanup ***");
  const int count = collection.Hits.Count();
  for (int position = 0; position < count; ++position) {
    if (Terminated()) break;
    core::TDataHit& hit = *collection.Hits.Get(position);
    if (hit.Selected && !hit.Excluded && dynamic_cast<TRegistryHit*>(&hit) == nullptr) {
      // The provider files of the catalogue check (and the programs that
      // use them) are not registry entries: they stay, and the cleaning
      // must not count them as removed.
      LogMessage(2, "Not removed by the registry cleanup: " + hit.GetDescription());
      collection.FailedHits.Add(&hit);
    } else if (hit.Selected) {
      RemoveRegistryHit(*this, hit);
    }
    NotifyProgress(core::ProgressPercent(position + 1, count), hit.GetHintText());
  }
  // The chain is repaired even when the loop ended early on termination.
  RepairLspChain();
  WriteLog("*** end registry cleanup ***");
}

}  // namespace qm::scanners

/*
 * Runs a scan, then a cleaning, over one engine collection per category, one collection at a time.
 * The constructor creates the collections and hooks their handlers to the run. StartScan and
 * StartCleaning fill a queue and start its head; each collection's done handler starts the next,
 * and EndRun reports Finished once the queue is empty. Per-category results are indexed by
 * CategoryIndex, and foundDuringScan_ and categoryState_ keep the total at index 0.
 */
#include "app/scan_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "app/engine_hooks.h"
#include "app/exclude_list.h"
#include "app/language.h"
#include "app/scan_locations.h"
#include "core/backup_folder.h"
#include "platform/base/log_sink.h"
#include "scanners/files/file_pattern_list.h"
#include "shields/ie_repair.h"
#include "shields/shield_list.h"

namespace qm::app {
namespace {

using core::TCategory;

// The orders in which the wizard walks its collections.
constexpr std::array kGatherOrder{TCategory::Other,     TCategory::Registry, TCategory::Files,
                                  TCategory::Cookies,   TCategory::Processes, TCategory::Hosts};
constexpr std::array kCleaningOrder{TCategory::Other, TCategory::Processes, TCategory::Registry,
                                    TCategory::Files, TCategory::Cookies,   TCategory::Hosts};
// The order the wizard creates its collections in.
constexpr std::array kCreationOrder{TCategory::Files, TCategory::Registry, TCategory::Cookies,
                                    TCategory::Hosts, TCategory::Processes, TCategory::Other};

constexpr char kNeverStarted[] = "The removal could not be started.";
constexpr char kCancelled[] = "The removal was cancelled before it started.";

// collections_ has no slot for All, so Registry, at category index 1, takes slot 0.
std::size_t Slot(TCategory category) {
  return core::CategoryIndex(category) - 1;
}

}  // namespace

// The default maker uses each kind's factory and leaves the slot empty for a kind whose scanner
// has none.
TScanRun::TScanRun(core::TDB& database)
    : TScanRun(database, [](const TScanKind& kind) -> std::unique_ptr<core::TColEntries> {
        return kind.Create != nullptr ? kind.Create() : nullptr;
      }) {}

TScanRun::TScanRun(core::TDB& database, const TCollectionMaker& make) : database_(database) {
  InstallEngineHooks();
  // KindOfCategory gives a kind for every category here, since All is not in the creation order;
  // an empty slot gets no handlers.
  for (const TCategory category : kCreationOrder) {
    auto& collection = collections_[Slot(category)];
    collection = make(*KindOfCategory(category));
    if (collection) Connect(*collection);
  }
}

TScanRun::~TScanRun() {
  // Each collection waits for its worker, which may still hand work to the
  // user-interface thread; the run's handlers must not be reached then.
  for (auto& collection : collections_) {
    if (!collection) continue;
    collection->SetOnHit(nullptr);
    collection->SetOnDone(nullptr);
    collection->SetOnProgress(nullptr);
    collection->SetOnLog(nullptr);
    collection->StopWorkers();
  }
}

void TScanRun::Connect(core::TColEntries& collection) {
  // Every handler captures this, which is why the destructor clears them before the collections'
  // workers stop.
  collection.SetOnHit([this](core::TColEntries&, core::TDataHit* hit) { HitFound(hit); });
  collection.SetOnDone([this](core::TColEntries& sender) { CollectionDone(sender); });
  collection.SetOnProgress([this](core::TColEntries& sender, int percent,
                                  const std::string& activity, const std::string& item) {
    if (events_.Progress) events_.Progress(sender.Category(), percent, activity, item);
  });
  collection.SetOnLog([](core::TColEntries& sender, int, const std::string& text) {
    qm::WriteLog(fmt::format("({}) {}", sender.ClassName(), text));
  });
}

core::TColEntries* TScanRun::Collection(TCategory category) const {
  if (category == TCategory::All) return nullptr;
  return collections_[Slot(category)].get();
}

core::TCollectionsByCategory TScanRun::ByCategory() const {
  core::TCollectionsByCategory byCategory{};
  for (std::size_t i = 0; i < collections_.size(); ++i) byCategory[i] = collections_[i].get();
  return byCategory;
}

void TScanRun::SetState(TCategory category, TCollectionState state) {
  if (events_.StateChanged) events_.StateChanged(category, state);
}

// ---- The scan ----------------------------------------------------------------

bool TScanRun::Load(const TScanKind& kind) {
  // A kind without a collection is marked Unavailable yet returns true, so it blocks nothing; a
  // failed search file returns false. A queued kind's state goes from -1 to 0.
  core::TColEntries* collection = Collection(kind.Category);
  if (collection == nullptr) {
    runs_[core::CategoryIndex(kind.Category)] = TCategoryRun::Unavailable;
    return true;
  }
  if (!collection->LoadSearchFile(&database_)) {
    runs_[core::CategoryIndex(kind.Category)] = TCategoryRun::Failed;
    return false;
  }
  queue_.push_back(collection);
  categoryState_[core::CategoryIndex(kind.Category)] = 0;
  SetState(kind.Category, TCollectionState::Pending);
  return true;
}

void TScanRun::SetFileScan(std::u16string roots, bool quick) {
  fileRoots_ = std::move(roots);
  quickFileScan_ = quick;
}

bool TScanRun::StartScan(const std::vector<const TScanKind*>& chosen) {
  if (busy_) return false;
  // Without a shield list the pages are repaired against an empty one.
  if (shields_ != nullptr) {
    shields::RepairInternetExplorerPages(*shields_);
  } else {
    shields::TShieldList none;
    shields::RepairInternetExplorerPages(none);
  }
  if (auto* files = dynamic_cast<scanners::TFilePatternList*>(Collection(TCategory::Files))) {
    // Given roots win; otherwise ScanLocationsText uses the stored locations, or every drive root
    // when none are stored.
    files->SetScanRoots(fileRoots_ ? *fileRoots_ : ScanLocationsText(ReadScanLocations()));
    files->QuickScan = quickFileScan_;
  }
  for (const auto& collection : collections_) {
    if (collection) collection->FreeHits();
  }
  mode_ = core::TOperation::Search;
  queue_.clear();
  // Unchosen kinds stay Skipped; each state is -1 until its kind loads, and the total starts at 0.
  runs_.fill(TCategoryRun::Skipped);
  foundDuringScan_.fill(0);
  categoryState_.fill(-1);
  categoryState_[0] = 0;

  bool loaded = Load(BundleKind());
  std::string scannedList;
  for (const TScanKind* kind : ChoosableKinds()) {
    if (std::find(chosen.begin(), chosen.end(), kind) == chosen.end()) continue;
    // A failed load blocks every later chosen kind except Registry, since a kind skipped here
    // leaves loaded false. Registry, first in loading order, is always tried, and its result
    // decides again for the kinds after it.
    if (kind->Category != TCategory::Registry && !loaded) {
      runs_[core::CategoryIndex(kind->Category)] = TCategoryRun::Failed;
      continue;
    }
    const std::size_t queued = queue_.size();
    loaded = Load(*kind);
    // Only a queued kind enters the log's list; an unavailable kind returns true without being
    // queued.
    if (queue_.size() == queued) continue;
    // Registry and Hosts give "Registry,Hosts"; every name other than Registry is preceded by a
    // comma.
    if (kind->Category != TCategory::Registry) scannedList += ',';
    scannedList += kind->ScannedName;
  }
  qm::WriteLog("Start Scaning:\r\n\t" + scannedList);
  busy_ = StartNextCollection();
  return busy_;
}

void TScanRun::HitFound(core::TDataHit* hit) {
  // Only hits reported during a search count; an excluded hit is flagged and left out of every
  // count.
  if (mode_ != core::TOperation::Search || hit == nullptr || hit->Hidden) return;
  if (ExcludeList().ContainsIdentityKey(hit->GetIdentityKey())) {
    hit->Excluded = true;
    return;
  }
  ++foundDuringScan_[0];
  // Counted in the total at index 0 and under the category of the hit's kind, not that of the
  // collection that found it.
  ++foundDuringScan_[core::CategoryIndex(core::CategoryOfHitKind(hit->HitKind))];
  if (events_.HitCounted) events_.HitCounted(*hit);
}

void TScanRun::CollectionDone(core::TColEntries& collection) {
  // The end of a worker that is no longer the run's (a run that was ended).
  if (&collection != current_) return;
  try {
    if (mode_ == core::TOperation::Search) {
      const TCategory category = collection.Category();
      // The state switches from 0 to the number found, and the total grows by it.
      const int found = CountFound(category);
      categoryState_[core::CategoryIndex(category)] = found;
      categoryState_[0] += found;
      SetState(category, TCollectionState::Finished);
    }
  } catch (const std::exception& error) {
    qm::WriteLog(fmt::format("({}) {}", collection.ClassName(), error.what()));
  }
  // A counting error is only logged, so the next collection still starts; an empty queue ends the
  // run.
  if (!StartNextCollection()) EndRun();
}

bool TScanRun::StartNextCollection() {
  // Keeps popping until one collection starts, so a failure moves on to the next queued one
  // instead of stopping the run.
  while (!queue_.empty()) {
    core::TColEntries* next = queue_.front();
    queue_.pop_front();
    current_ = next;
    const TCategory category = next->Category();
    if (mode_ == core::TOperation::Search) {
      SetState(category, TCollectionState::Scanning);
      if (next->StartSearch()) {
        runs_[core::CategoryIndex(category)] = TCategoryRun::Ran;
        return true;
      }
      // A search that does not start is Failed, its state goes back to -1, and it is reported
      // Finished.
      runs_[core::CategoryIndex(category)] = TCategoryRun::Failed;
      categoryState_[core::CategoryIndex(category)] = -1;
      SetState(category, TCollectionState::Finished);
    } else {
      if (next->RemoveAndBackup()) return true;
      // A removal that does not start marks its chosen hits failed with kNeverStarted.
      FailChosenHits(*next, kNeverStarted);
    }
  }
  current_ = nullptr;
  return false;
}

void TScanRun::EndRun() {
  busy_ = false;
  if (mode_ == core::TOperation::Removal) {
    // The removal report's line: how many chosen items went, before the
    // backup folder is archived.
    qm::WriteLog(fmt::format("{}:{}", GetMessageText("ScanFormRemovingFinished"),
                             RemovalReport().Deleted[0]));
    archive_ = removal::ArchiveBackupFolder(core::GetBackupFolder());
  }
  if (events_.Finished) events_.Finished();
}

void TScanRun::Pause() {
  if (current_ != nullptr) current_->PauseSearch();
}

void TScanRun::Resume() {
  if (current_ != nullptr) current_->ResumeSearch();
}

void TScanRun::Terminate() {
  if (current_ != nullptr) current_->StopSearch();
  qm::WriteLog("User terminated the scaning.");
  // The removals that will not run now: nothing of theirs was removed.
  if (mode_ == core::TOperation::Removal) {
    for (core::TColEntries* dropped : queue_) FailChosenHits(*dropped, kCancelled);
  }
  // With the queue empty, the current collection's next done handler finds nothing to start and
  // ends the run.
  queue_.clear();
}

void TScanRun::FailChosenHits(core::TColEntries& collection, const std::string& reason) {
  // Reported as failed rather than counted as removed.
  for (core::TDataHit* hit : collection.Hits) {
    // Uses the same filter as PlannedRemovals, and a hit already in FailedHits is not added twice.
    if (!hit->Selected || hit->Hidden || hit->Excluded || collection.FailedHits.Contains(hit)) {
      continue;
    }
    hit->FailureText = reason;
    collection.FailedHits.Add(hit);
  }
}

// ---- The results -------------------------------------------------------------

TCategoryRun TScanRun::CategoryRun(TCategory category) const {
  return runs_[core::CategoryIndex(category)];
}

std::vector<const TScanKind*> TScanRun::KindsWith(TCategoryRun run) const {
  std::vector<const TScanKind*> kinds;
  if (CategoryRun(TCategory::Other) == run) kinds.push_back(&BundleKind());
  for (const TScanKind* kind : ChoosableKinds()) {
    if (CategoryRun(kind->Category) == run) kinds.push_back(kind);
  }
  return kinds;
}

int TScanRun::FoundDuringScan(TCategory category) const {
  return foundDuringScan_[core::CategoryIndex(category)];
}

int TScanRun::CategoryState(TCategory category) const {
  // -1 when not loaded or its search failed to start, 0 from loading until it finishes, then the
  // number found; index 0 holds the total.
  return categoryState_[core::CategoryIndex(category)];
}

std::vector<core::TDataHit*> TScanRun::GatherHits() const {
  std::vector<core::TDataHit*> hits;
  for (const TCategory category : kGatherOrder) {
    if (const core::TColEntries* collection = Collection(category)) {
      hits.insert(hits.end(), collection->Hits.begin(), collection->Hits.end());
    }
  }
  return hits;
}

TShownHits TScanRun::GatherShownHits() {
  TShownHits shown;
  for (core::TDataHit* hit : GatherHits()) {
    if (hit->Hidden) continue;
    // Excluded is recomputed from the current exclusion list on every call, not kept from the
    // scan.
    hit->Excluded = ExcludeList().ContainsIdentityKey(hit->GetIdentityKey());
    if (hit->Excluded) {
      ++shown.ExcludedCount;
    } else {
      shown.Hits.push_back(hit);
    }
  }
  return shown;
}

int TScanRun::SelectShownHits(bool every) {
  // Every hit is cleared first, hidden and excluded ones too, so only shown hits can end up
  // selected.
  for (core::TDataHit* hit : GatherHits()) hit->Selected = false;
  int selected = 0;
  for (core::TDataHit* hit : GatherShownHits().Hits) {
    // Otherwise the hit's record decides; a hit without a record stays unselected.
    hit->Selected = every || (hit->Record != nullptr && hit->Record->DefaultSelected() != 0);
    if (hit->Selected) ++selected;
  }
  return selected;
}

int TScanRun::CountFound(TCategory category) const {
  return core::CountFound(ByCategory(), category);
}

int TScanRun::CountSelected(TCategory category) const {
  return core::CountSelected(ByCategory(), category);
}

int TScanRun::CountFailed(TCategory category) const {
  return core::CountFailed(ByCategory(), category);
}

// ---- The cleaning ------------------------------------------------------------

bool TScanRun::StartCleaning(bool backup) {
  if (busy_) return false;
  mode_ = core::TOperation::Removal;
  archive_ = {};
  queue_.clear();
  for (const TCategory category : kCleaningOrder) {
    core::TColEntries* collection = Collection(category);
    // Only categories whose last search ran join the queue, and Processes never get a backup.
    if (collection == nullptr || CategoryRun(category) != TCategoryRun::Ran) continue;
    collection->SetBackupEnabled(backup && category != TCategory::Processes);
    queue_.push_back(collection);
  }
  qm::WriteLog("Start removing/backuping");
  busy_ = StartNextCollection();
  // With nothing to start, the run ends at once, so Finished still fires and the backup folder is
  // archived.
  if (!busy_) EndRun();
  return busy_;
}

// The hits a StartCleaning now would aim at: the same categories in the same order, selected, not
// excluded and not hidden.
std::vector<core::TDataHit*> TScanRun::PlannedRemovals() const {
  std::vector<core::TDataHit*> planned;
  for (const TCategory category : kCleaningOrder) {
    const core::TColEntries* collection = Collection(category);
    if (collection == nullptr || CategoryRun(category) != TCategoryRun::Ran) continue;
    for (core::TDataHit* hit : collection->Hits) {
      if (hit->Selected && !hit->Excluded && !hit->Hidden) planned.push_back(hit);
    }
  }
  return planned;
}

TRemovalReport TScanRun::RemovalReport() const {
  const core::TCollectionsByCategory byCategory = ByCategory();
  const core::TRemovalTally tally = core::TallyRemoval(byCategory);
  TRemovalReport report;
  report.Deleted = tally.Deleted;
  report.FailedItems = tally.FailedItems;
  report.Found[0] = core::CountFound(byCategory, TCategory::All);
  report.Failed[0] = core::CountFailed(byCategory, TCategory::All);
  for (const TCategory category : core::kCategories) {
    const std::size_t index = core::CategoryIndex(category);
    report.Found[index] = core::CountFound(byCategory, category);
    report.Failed[index] = core::CountFailed(byCategory, category);
    // A category with no hits whose state is still -1 was not loaded or failed to start, and is
    // reported as -1 instead of 0.
    if (report.Found[index] == 0 && categoryState_[index] == -1) report.Found[index] = -1;
  }
  return report;
}

}  // namespace qm::app

#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/scan_kinds.h"
#include "core/database.h"
#include "core/hit_kinds.h"
#include "core/scan_collection.h"
#include "core/scan_counts.h"
#include "removal/backup_archive.h"

namespace qm::shields {
class TShieldList;
}

// The scan run of the program: what the scan wizard does with the scan
// engine, for every front end (the windows, qmscan) to drive and show.
//
//   scan      StartScan loads the bundle collection and the chosen kinds from
//             the database and runs them one after another, each on its
//             worker; hits are counted as they arrive unless the exclude list
//             names them.
//   results   GatherShownHits gives the hits the what-to-clean list shows, in
//             its gather order (what_to_clean.h makes its rows); the front
//             end ticks them (TDataHit::Selected), or SelectShownHits does.
//   cleaning  StartCleaning runs the removals of the collections that
//             scanned, then archives the backup folder; RemovalReport counts
//             what was removed and what failed.
//
// Everything runs on the user-interface thread: the front end calls it
// there, and the workers' notifications arrive there through the installed
// core::UiDispatcher, where they reach the events below. A front end without
// an event loop (qmscan, tests) installs a core::LoopDispatcher and runs it
// until Busy() is false. Creating a scan run installs the engine's hooks.
namespace qm::app {

// How a category took part in the last scan.
enum class TCategoryRun {
  Skipped,      // not chosen
  Ran,          // its collection searched
  Unavailable,  // chosen (or the bundles), but its scanner is not part of the program yet
  Failed,       // chosen, but it could not be loaded or started, or an earlier load failed
};

// A category's row on the progress page.
enum class TCollectionState { Pending, Scanning, Finished };

// What the run tells its front end; each may be empty. All on the
// user-interface thread.
struct TScanRunEvents {
  // A collection of the scan was queued, started or has finished.
  std::function<void(core::TCategory category, TCollectionState state)> StateChanged;
  // A hit of the scan was counted (not hidden, not on the exclude list).
  std::function<void(core::TDataHit& hit)> HitCounted;
  // Progress of the running collection (scan or cleaning).
  std::function<void(core::TCategory category, int percent, const std::string& activity,
                     const std::string& item)>
      Progress;
  // The scan or the cleaning has ended (its last collection finished).
  std::function<void()> Finished;
};

// The hits the what-to-clean list shows, and how many the exclude list
// kept out of it.
struct TShownHits {
  std::vector<core::TDataHit*> Hits;
  int ExcludedCount = 0;
};

// The removal report's numbers, per category (index 0 every category).
struct TRemovalReport {
  std::array<int, 7> Found{};    // -1 for a category that did not run and found nothing
  std::array<int, 7> Deleted{};  // selected minus failed
  std::array<int, 7> Failed{};
  std::vector<core::TDataHit*> FailedItems;  // registry, file, cookie, process, hosts, bundle
};

class TScanRun {
 public:
  // The collection of a kind; nothing while its scanner is not built.
  using TCollectionMaker =
      std::function<std::unique_ptr<core::TColEntries>(const TScanKind& kind)>;

  // Creates the collections of every kind whose scanner is built. The
  // database must outlive the run.
  explicit TScanRun(core::TDB& database);
  // The same with collections made otherwise (tests).
  TScanRun(core::TDB& database, const TCollectionMaker& make);
  // Stops a running worker and waits for it.
  ~TScanRun();
  TScanRun(const TScanRun&) = delete;
  TScanRun& operator=(const TScanRun&) = delete;

  void SetEvents(TScanRunEvents events) { events_ = std::move(events); }
  // The program's shields (the window that owns them outlives the run).
  // Every scan begins by repairing Internet Explorer's start and search
  // pages, and the shield of a page it writes is told to expect the change;
  // without shields (qmscan) the pages are repaired all the same.
  void SetShields(shields::TShieldList* shields) { shields_ = shields; }

  // What the file scan walks (folders joined by ";", as ScanLocationsText
  // gives them) and whether it compares names only (the quick scan) or
  // hands unclaimed files to the signature engine too. Until set: the
  // stored scan locations, by names only. Taken at every StartScan.
  void SetFileScan(std::u16string roots, bool quick);

  // ---- The scan ----
  // Repairs Internet Explorer's pages (SetShields); frees the last run's
  // hits; loads and queues the bundle collection, then
  // the chosen kinds in loading order (a failed load skips every later kind
  // but the registry, which is loaded whatever became of the bundles); logs
  // "Start Scaning:" with the kinds queued; starts the first collection.
  // False when nothing could start (nothing is running then, and no
  // Finished event follows).
  bool StartScan(const std::vector<const TScanKind*>& chosen);
  // A scan or a cleaning is running.
  bool Busy() const { return busy_; }
  // Search while scanning and after a scan, Removal from StartCleaning on.
  core::TOperation Mode() const { return mode_; }
  // Holds and lets go the running collection's worker.
  void Pause();
  void Resume();
  // Ends the running search (a removal always runs to its end), runs no
  // collection after it, and logs "User terminated the scaning.". The
  // removals of a cleaning that never start fail their chosen hits.
  void Terminate();

  // ---- The results ----
  TCategoryRun CategoryRun(core::TCategory category) const;
  // The kinds of the last scan that took part in the given way: the bundle
  // kind first, then the choosable kinds in loading order.
  std::vector<const TScanKind*> KindsWith(TCategoryRun run) const;
  // Hits counted while the scan ran, per category (All: every category).
  int FoundDuringScan(core::TCategory category) const;
  // -1 for a category that did not run, else the hits it found by the end
  // of its run (All: the sum of those).
  int CategoryState(core::TCategory category) const;
  // Every hit, hidden ones too, in the gather order (bundle, registry,
  // file, cookie, process, hosts collection): what the report window gets.
  std::vector<core::TDataHit*> GatherHits() const;
  // The hits the what-to-clean list shows, in the gather order: each hit
  // that is not hidden is marked excluded when its identity key is on the
  // exclude list (and left out), otherwise unmarked and shown.
  TShownHits GatherShownHits();
  // For a front end without a list to tick: selects the shown hits whose
  // record is selected by default (every shown hit with `every`) and no
  // other hit. Answers how many were selected.
  int SelectShownHits(bool every);
  // Counts over the collections in category order (scan_counts.h).
  int CountFound(core::TCategory category) const;
  int CountSelected(core::TCategory category) const;
  int CountFailed(core::TCategory category) const;
  // The collection of a category; nothing for one whose scanner is not built.
  core::TColEntries* Collection(core::TCategory category) const;

  // ---- The cleaning ----
  // Queues the bundle, process, registry, file, cookie and hosts collections
  // whose search ran, each backing its items up when `backup` is set (the
  // running programs are ended, never backed up), logs "Start
  // removing/backuping" and starts the first removal. A removal that cannot
  // start fails its chosen hits. At the end the removed count is logged
  // (text "ScanFormRemovingFinished", ":" and the number), the backup
  // folder is archived and Finished is sent. False when nothing could start: the cleaning has
  // then ended already (archive made, Finished sent).
  bool StartCleaning(bool backup);
  // What StartCleaning would remove, in the order it would: the collections
  // in cleaning order (those whose search ran), each one's hits that are
  // selected, not excluded and not hidden, in list order. Changes nothing
  // (a dry run).
  std::vector<core::TDataHit*> PlannedRemovals() const;
  // The numbers of the removal report, as the hit lists stand.
  TRemovalReport RemovalReport() const;
  // The archive of the last cleaning's backup folder.
  const removal::TArchiveResult& LastArchive() const { return archive_; }

 private:
  void Connect(core::TColEntries& collection);
  bool Load(const TScanKind& kind);
  void HitFound(core::TDataHit* hit);
  void CollectionDone(core::TColEntries& collection);
  // Starts the next queued collection that can start; false when none did.
  bool StartNextCollection();
  void EndRun();
  void FailChosenHits(core::TColEntries& collection, const std::string& reason);
  void SetState(core::TCategory category, TCollectionState state);
  core::TCollectionsByCategory ByCategory() const;

  core::TDB& database_;
  TScanRunEvents events_;
  std::optional<std::u16string> fileRoots_;
  bool quickFileScan_ = true;
  // By category number - 1; nothing for a kind whose scanner is not built.
  std::array<std::unique_ptr<core::TColEntries>, 6> collections_;
  std::array<TCategoryRun, 7> runs_{};
  std::array<int, 7> foundDuringScan_{};
  std::array<int, 7> categoryState_{};
  std::deque<core::TColEntries*> queue_;
  core::TColEntries* current_ = nullptr;
  core::TOperation mode_ = core::TOperation::None;
  bool busy_ = false;
  removal::TArchiveResult archive_;
  shields::TShieldList* shields_ = nullptr;
};

}  // namespace qm::app

#pragma once

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/scan_collection.h"
#include "core/scan_counts.h"
#include "core/ui_dispatcher.h"
#include "tools/qmscan/progress_line.h"
#include "tools/qmscan/scan_kinds.h"

// One run of qmscan as the scan wizard runs it: the collections loaded from
// the database and queued, run one after another on their worker threads
// while this thread serves their notifications, then, when asked, run again
// to remove what was chosen.
namespace qm::qmscan {

// What a cleaning did, per category (index 0 every category).
struct TCleanOutcome {
  bool RemovalRan = false;     // something was chosen, so the removals ran
  core::TRemovalTally Tally;   // removed per category and the items that failed
  std::array<int, 7> Found{};  // -1 for a category whose scan did not run
  std::array<int, 7> Failed{};
  std::optional<std::string> Archive;  // host path (UTF-8) of the archive written
  std::string ArchiveError;            // why an archive that was due was not written
};

class TScanSession {
 public:
  // The database must outlive the session. `progress` (may be nothing)
  // shows the running collection on a terminal.
  TScanSession(core::TDB& database, TProgressLine* progress);
  ~TScanSession();
  TScanSession(const TScanSession&) = delete;
  TScanSession& operator=(const TScanSession&) = delete;

  // Loads the bundle collection and the chosen kinds (in queue order), runs
  // their searches and counts the hits that are not excluded.
  void Scan(std::span<const TScanKind* const> kinds);

  // The kinds whose search ran; the chosen ones not built yet (the bundle
  // collection among them); those that could not be loaded or started.
  const std::vector<const TScanKind*>& Scanned() const { return scanned_; }
  const std::vector<const TScanKind*>& Unavailable() const { return unavailable_; }
  const std::vector<const TScanKind*>& NotRun() const { return notRun_; }

  // The hits the what-to-clean list shows, in its gather order (bundle,
  // registry, file, cookie, process, hosts collection; hits in list order).
  // Marks the hits on the exclude list as excluded and counts them.
  std::vector<core::TDataHit*> GatherShownHits();
  int ExcludedCount() const { return excludedCount_; }

  // Selects the default-selected shown hits (every shown hit with
  // `everyShownHit`), runs the removals of the collections that scanned,
  // backing items up when `backup`, archives the backup folder and counts.
  TCleanOutcome Clean(bool everyShownHit, bool backup);

  core::TCollectionsByCategory ByCategory() const;

 private:
  bool Load(const TScanKind& kind, std::vector<core::TColEntries*>& queue);
  void HitFound(core::TDataHit* hit);
  void RunQueue(const std::vector<core::TColEntries*>& queue, int operation);
  void StartNext();
  void FailChosenHits(core::TColEntries& collection);
  const TScanKind* KindOf(const core::TColEntries& collection) const;
  bool Ran(int category) const;

  core::LoopDispatcher dispatcher_;  // outlives the collections below
  core::TDB& database_;
  TProgressLine* progress_;
  // By category - 1; nothing for a kind not chosen or not built.
  std::array<std::unique_ptr<core::TColEntries>, 6> collections_;
  std::array<const TScanKind*, 6> kinds_{};
  std::array<bool, 6> ran_{};
  std::vector<const TScanKind*> scanned_;
  std::vector<const TScanKind*> unavailable_;
  std::vector<const TScanKind*> notRun_;
  std::array<int, 7> foundByCategory_{};
  int excludedCount_ = 0;

  std::deque<core::TColEntries*> queue_;
  core::TColEntries* current_ = nullptr;
  int operation_ = 0;
  bool finished_ = true;
};

}  // namespace qm::qmscan

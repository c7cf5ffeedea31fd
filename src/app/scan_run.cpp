#include "tools/qmscan/scan_session.h"

#include <fmt/format.h>

#include "app/exclude_list.h"
#include "app/log_file.h"
#include "core/backup_folder.h"
#include "core/hit_kinds.h"
#include "platform/base/code_page.h"
#include "platform/os/files.h"
#include "removal/backup_archive.h"

namespace qm::qmscan {
namespace {

// The orders in which the wizard walks its collections, as categories.
constexpr std::array kGatherOrder{core::kOtherCategory,     core::kRegistryCategory,
                                  core::kFilesCategory,     core::kCookiesCategory,
                                  core::kProcessesCategory, core::kHostsCategory};
constexpr std::array kCleaningOrder{core::kOtherCategory,    core::kProcessesCategory,
                                    core::kRegistryCategory, core::kFilesCategory,
                                    core::kCookiesCategory,  core::kHostsCategory};

std::size_t Slot(int category) {
  return static_cast<std::size_t>(category - 1);
}

// The host path of a Windows path for the user to open, else the Windows path.
std::string HostPathText(const std::u16string& windowsPath) {
  if (const auto host = os::NativeFilePath(windowsPath)) return host->string();
  return platform::WideToUtf8(windowsPath);
}

}  // namespace

TScanSession::TScanSession(core::TDB& database, TProgressLine* progress)
    : database_(database), progress_(progress) {
  core::SetUiDispatcher(&dispatcher_);
}

TScanSession::~TScanSession() {
  // The collections wait for their workers, which may still hand work to
  // the dispatcher; it goes away only after them.
  for (auto& collection : collections_) collection.reset();
  core::SetUiDispatcher(nullptr);
}

core::TCollectionsByCategory TScanSession::ByCategory() const {
  core::TCollectionsByCategory byCategory{};
  for (std::size_t i = 0; i < collections_.size(); ++i) byCategory[i] = collections_[i].get();
  return byCategory;
}

const TScanKind* TScanSession::KindOf(const core::TColEntries& collection) const {
  for (std::size_t i = 0; i < collections_.size(); ++i) {
    if (collections_[i].get() == &collection) return kinds_[i];
  }
  return nullptr;
}

bool TScanSession::Ran(int category) const {
  return ran_[Slot(category)];
}

bool TScanSession::Load(const TScanKind& kind, std::vector<core::TColEntries*>& queue) {
  if (kind.Create == nullptr) {
    unavailable_.push_back(&kind);
    return true;
  }
  auto& collection = collections_[Slot(kind.Category)];
  collection = kind.Create();
  kinds_[Slot(kind.Category)] = &kind;
  collection->SetOnHit([this](core::TColEntries&, core::TDataHit* hit) { HitFound(hit); });
  collection->SetOnDone([this](core::TColEntries& sender) {
    if (&sender != current_) return;
    if (progress_ != nullptr) progress_->Clear();
    StartNext();
  });
  collection->SetOnProgress([this](core::TColEntries& sender, int percent,
                                   const std::string& activity, const std::string&) {
    if (progress_ == nullptr) return;
    const TScanKind* kind = KindOf(sender);
    const int found = foundByCategory_[static_cast<std::size_t>(sender.Category())];
    progress_->Show(kind != nullptr ? kind->Name : "", percent, found, activity);
  });
  collection->SetOnLog([](core::TColEntries& sender, int, const std::string& text) {
    app::WriteLog(fmt::format("({}) {}", sender.ClassName(), text));
  });
  if (!collection->LoadSearchFile(&database_)) {
    notRun_.push_back(&kind);
    return false;
  }
  queue.push_back(collection.get());
  return true;
}

void TScanSession::Scan(std::span<const TScanKind* const> kinds) {
  std::vector<core::TColEntries*> queue;
  std::vector<const TScanKind*> queuedKinds;
  std::string scannedList;
  bool loaded = Load(BundleKind(), queue);
  for (const TScanKind* kind : kinds) {
    // The registry is loaded whatever became of the bundle collection; a
    // failed load skips every kind after it.
    if (kind->Category != core::kRegistryCategory && !loaded) {
      notRun_.push_back(kind);
      continue;
    }
    const std::size_t queued = queue.size();
    loaded = Load(*kind, queue);
    if (queue.size() == queued) continue;
    queuedKinds.push_back(kind);
    if (kind->Category != core::kRegistryCategory) scannedList += ',';
    scannedList += kind->ScannedName;
  }
  app::WriteLog("Start Scaning:\r\n\t" + scannedList);
  RunQueue(queue, core::kSearchOperation);
  for (const TScanKind* kind : queuedKinds) {
    if (ran_[Slot(kind->Category)]) scanned_.push_back(kind);
  }
}

void TScanSession::HitFound(core::TDataHit* hit) {
  if (operation_ != core::kSearchOperation || hit == nullptr || hit->Hidden) return;
  if (app::ExcludeList().ContainsIdentityKey(hit->GetIdentityKey())) {
    hit->Excluded = true;
    return;
  }
  ++foundByCategory_[0];
  ++foundByCategory_[static_cast<std::size_t>(core::CategoryOfHitKind(hit->HitKind))];
}

void TScanSession::RunQueue(const std::vector<core::TColEntries*>& queue, int operation) {
  queue_.assign(queue.begin(), queue.end());
  operation_ = operation;
  finished_ = false;
  StartNext();
  while (!finished_) {
    dispatcher_.ProcessUntil([this] { return finished_ || !current_->Running(); });
    if (finished_) break;
    // Every worker ends with its finished notification; one that did not
    // must not stop the rest of the run.
    app::WriteLog(
        fmt::format("({}) the operation ended without reporting its end", current_->ClassName()));
    if (progress_ != nullptr) progress_->Clear();
    StartNext();
  }
  operation_ = 0;
}

void TScanSession::StartNext() {
  while (!queue_.empty()) {
    core::TColEntries* next = queue_.front();
    queue_.pop_front();
    current_ = next;
    const bool started =
        operation_ == core::kSearchOperation ? next->StartSearch() : next->RemoveAndBackup();
    if (started) {
      if (operation_ == core::kSearchOperation) ran_[Slot(next->Category())] = true;
      return;
    }
    if (operation_ == core::kSearchOperation) {
      if (const TScanKind* kind = KindOf(*next)) notRun_.push_back(kind);
    } else {
      FailChosenHits(*next);
    }
  }
  current_ = nullptr;
  finished_ = true;
}

void TScanSession::FailChosenHits(core::TColEntries& collection) {
  // Nothing of the collection was removed: its chosen hits are reported as
  // failed rather than counted as removed.
  for (core::TDataHit* hit : collection.Hits) {
    if (!hit->Selected || hit->Hidden || hit->Excluded || collection.FailedHits.Contains(hit)) {
      continue;
    }
    hit->FailureText = "The removal could not be started.";
    collection.FailedHits.Add(hit);
  }
}

std::vector<core::TDataHit*> TScanSession::GatherShownHits() {
  std::vector<core::TDataHit*> shown;
  excludedCount_ = 0;
  for (const int category : kGatherOrder) {
    const auto& collection = collections_[Slot(category)];
    if (!collection || !Ran(category)) continue;
    for (core::TDataHit* hit : collection->Hits) {
      if (hit->Hidden) continue;
      hit->Excluded = app::ExcludeList().ContainsIdentityKey(hit->GetIdentityKey());
      if (hit->Excluded) {
        ++excludedCount_;
      } else {
        shown.push_back(hit);
      }
    }
  }
  return shown;
}

TCleanOutcome TScanSession::Clean(bool everyShownHit, bool backup) {
  TCleanOutcome outcome;
  for (const auto& collection : collections_) {
    if (!collection) continue;
    for (core::TDataHit* hit : collection->Hits) hit->Selected = false;
  }
  bool anySelected = false;
  for (core::TDataHit* hit : GatherShownHits()) {
    hit->Selected = everyShownHit || (hit->Record != nullptr && hit->Record->DefaultSelected != 0);
    anySelected = anySelected || hit->Selected;
  }

  if (anySelected) {
    std::vector<core::TColEntries*> queue;
    for (const int category : kCleaningOrder) {
      const auto& collection = collections_[Slot(category)];
      if (!collection || !Ran(category)) continue;
      // Running programs are ended, never backed up.
      collection->SetBackupEnabled(backup && category != core::kProcessesCategory);
      queue.push_back(collection.get());
    }
    app::WriteLog("Start removing/backuping");
    RunQueue(queue, core::kRemovalOperation);
    outcome.RemovalRan = true;

    const removal::TArchiveResult archive = removal::ArchiveBackupFolder(core::GetBackupFolder());
    if (archive.Written) outcome.Archive = HostPathText(archive.ArchivePath);
    outcome.ArchiveError = archive.Error;
  }

  const core::TCollectionsByCategory byCategory = ByCategory();
  outcome.Tally = core::TallyRemoval(byCategory);
  for (int category = 0; category <= 6; ++category) {
    const auto index = static_cast<std::size_t>(category);
    outcome.Found[index] = core::CountFound(byCategory, category);
    outcome.Failed[index] = core::CountFailed(byCategory, category);
    if (category != 0 && outcome.Found[index] == 0 && !Ran(category)) outcome.Found[index] = -1;
  }
  return outcome;
}

}  // namespace qm::qmscan

/*
 * Runs the file search and its cleanup. Patterns with a full path are looked up first, each with a
 * FindFirstFileW call, and only when the folder or path lies under a scan root. Then every scan
 * root is walked with an ordered folder walk whose reader threads apply the name test. Every hit
 * reaches the collection through HandOn, which drops duplicates. Removal goes over the collected
 * hits: it ends the processes of process hits and removes file hits, reporting progress after each
 * one.
 */
#include "scanners/files/file_search_thread.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "core/hit_kinds.h"
#include "core/progress_throttle.h"
#include "platform/base/log_sink.h"
#include "platform/base/wide_paths.h"
#include "platform/os/files.h"
#include "platform/self_registration.h"
#include "platform/transport_form.h"
#include "removal/file_removal.h"
#include "removal/process_termination.h"
#include "scanners/files/file_hit.h"
#include "scanners/files/file_pattern_list.h"
#include "scanners/files/ordered_folder_walk.h"
#include "scanners/processes/process_hit.h"

namespace qm::scanners {
namespace {

using Clock = std::chrono::steady_clock;

// Progress during the walk: besides a report every 200 entries, one after
// 200 ms without any.
constexpr std::uint32_t kReportEvery = 200;
// In a folder past this many entries, the folder and entry are also reported every kReportEvery
// handled entries.
constexpr std::uint32_t kBigFolder = 300;
constexpr auto kReportInterval = std::chrono::milliseconds(200);

// The name test (and the self-registration test of a claimed file) of each
// entry, on the thread that listed its folder.
class TFileEntryExaminer : public TEntryExaminer {
 public:
  // The index is shared with every examiner; each walk thread gets its own examiner, so scratch_
  // is never used by two threads.
  explicit TFileEntryExaminer(std::shared_ptr<const TFileSearchIndex> index)
      : index_(std::move(index)) {}

  void Examine(const std::u16string& folder, TWalkEntry& entry) override {
    // FirstMatch gives a position in NameRecords, or a negative value when no name pattern takes
    // the entry.
    entry.Pattern = index_->Names.FirstMatch(entry.Name, entry.IsFolder, scratch_);
    if (entry.Pattern >= 0 && !entry.IsFolder) {
      // The path is built from the on-disk spelling of the folder that the walk passes in.
      entry.SelfRegistering = platform::IsSelfRegistering(folder + u'\\' + entry.Name);
    }
  }

 private:
  std::shared_ptr<const TFileSearchIndex> index_;
  TNameMatchScratch scratch_;
};

// A wildcard lookup with FindFirstFileW also returns "." and "..", and neither names a hit.
bool IsDotEntry(std::u16string_view name) {
  return name == u"." || name == u"..";
}

}  // namespace

// The base thread is always created suspended, and Resume is called only after every member below
// is set. A negative Readers count asks for one reader per core; 0 makes the walker list every
// folder itself.
TFileSearchThread::TFileSearchThread(bool createSuspended, TFilePatternList* owner,
                                     core::TOperation mode)
    : TScanThread(true, owner, mode),
      index_(owner->Index()),
      roots_(owner->ScanRoots),
      quickScan_(owner->QuickScan),
      readers_(owner->Readers < 0 ? TOrderedFolderWalk::DefaultReaders() : owner->Readers) {
  // Without an index, an empty one stands in, so both searches find nothing.
  if (!index_) index_ = std::make_shared<TFileSearchIndex>();
  if (!createSuspended) Resume();
}

TFileSearchThread::~TFileSearchThread() {
  // Stops the thread here, before the members it reads are destroyed.
  StopAndWait();
}

void TFileSearchThread::DoSearch() {
  // Full-path lookups run before the walk; a hit the walk finds again is dropped by HandOn.
  EntryCount = 0;
  SearchFullPaths();
  WalkFolders();
}

// A plain prefix test under WideCompareText; for example, root "C:\Data" also takes
// "C:\Database\x".
bool TFileSearchThread::UnderScanRoot(std::u16string_view path) const {
  for (const std::u16string& root : roots_) {
    if (path.size() >= root.size() &&
        platform::WideCompareText(path.substr(0, root.size()), root) == 0) {
      return true;
    }
  }
  return false;
}

void TFileSearchThread::HandOn(std::unique_ptr<core::TDataHit> hit) {
  // IndexOfSame finds a listed hit equal to this one; the new hit is then dropped.
  if (Collection().Hits.IndexOfSame(*hit) >= 0) return;
  AddHit(std::move(hit));
}

void TFileSearchThread::SearchFullPaths() {
  // Progress is each pattern's Position out of PatternCount.
  const long long count = static_cast<long long>(index_->PatternCount);
  for (const TFullPathPattern& pattern : index_->FullPaths) {
    if (Terminated()) return;
    std::u16string folder = pattern.FolderPart;
    // "C:\" becomes "C:", so that appending "\" and a name gives "C:\name". A bare "C:" (size 2)
    // is kept as it is.
    if (folder.size() > 2 && folder.ends_with(u":\\")) folder.pop_back();
    if (!UnderScanRoot(folder) && !UnderScanRoot(pattern.ExpandedPath)) continue;

    // The name part may hold "*", so one lookup can return several entries.
    const std::u16string searchPath = platform::WideExcludeTrailingBackslash(
        folder + u'\\' + platform::WideExtractFileName(pattern.ExpandedPath));
    NotifyProgress(core::ProgressPercent(static_cast<long long>(pattern.Position), count),
                   platform::ToTransport(searchPath),
                   platform::ToTransport(platform::WideExtractFileName(pattern.PatternText)));

    os::FindDataW found;
    const os::HANDLE find = os::FindFirstFileW(searchPath, found);
    if (find == os::INVALID_HANDLE_VALUE) continue;
    do {
      // A continue inside do-while still reaches the FindNextFileW in the condition, so the dot
      // entries are only skipped.
      if (IsDotEntry(found.FileName)) continue;
      const bool isFolder = (found.Attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool selfRegistering =
          !isFolder && platform::IsSelfRegistering(folder + u'\\' + found.FileName);
      HandOn(std::make_unique<TFileHit>(pattern.Record, folder, found.FileName, isFolder,
                                        selfRegistering));
    } while (!TerminateRequested() && os::FindNextFileW(find, found));
    // The handle is closed even when the loop ended on a terminate request.
    os::FindClose(find);
  }
}

void TFileSearchThread::WalkFolders() {
  // With no roots, no walk is made and no reader thread starts.
  if (roots_.empty()) return;
  // The factory captures its own shared_ptr, so the examiners hold the index on every reader
  // thread.
  std::shared_ptr<const TFileSearchIndex> index = index_;
  TOrderedFolderWalk walk(
      roots_, [index] { return std::make_unique<TFileEntryExaminer>(index); }, Token(),
      readers_);
  while (!Terminated()) {
    std::optional<TWalkFolder> folder = walk.Next();
    if (!folder) return;
    WalkFolder(*folder);
  }
}

void TFileSearchThread::WalkFolder(TWalkFolder& folder) {
  // Reported before the skip test, so a skipped folder is still shown as the current activity.
  NotifyProgress(-1, platform::ToTransport(folder.Activity));
  if (folder.Skipped) return;
  const std::string folderText = platform::ToTransport(folder.Path);
  Clock::time_point lastReport = Clock::now();
  std::uint32_t handled = 0;
  for (TWalkEntry& entry : folder.Entries) {
    if (Terminated()) return;
    ++EntryCount;
    // Example: in a folder of 1000 entries, this reports at handled 400, 600 and 800. 300 is past
    // the bound but not a multiple of 200.
    if (handled >= kBigFolder && handled % kReportEvery == 0) {
      NotifyProgress(-1, folderText, platform::ToTransport(entry.Name));
    }
    if (EntryCount % kReportEvery == 0) {
      // The figure cycles rather than measuring progress: EntryCount 5200 gives 52 % 100 = 52.
      NotifyProgress(static_cast<int>((EntryCount / 100) % 100), folderText,
                     platform::ToTransport(entry.Name));
      lastReport = Clock::now();
    } else if (const Clock::time_point now = Clock::now(); now - lastReport > kReportInterval) {
      // Widened to 64 bits before the multiply; EntryCount 1234 gives 1234*20/100 = 246, and 246 %
      // 100 = 46.
      NotifyProgress(static_cast<int>((std::uint64_t{EntryCount} * 20 / 100) % 100), folderText,
                     platform::ToTransport(entry.Name));
      lastReport = now;
    }
    if (entry.Pattern >= 0) {
      // The name is moved out, since the entry is not read again.
      HandOn(std::make_unique<TFileHit>(index_->NameRecords[static_cast<std::size_t>(entry.Pattern)],
                                        folder.Path, std::move(entry.Name), entry.IsFolder,
                                        entry.SelfRegistering));
    } else {
      // The examiner's own hits are handed on only for an entry that no name pattern took.
      for (std::unique_ptr<core::TDataHit>& found : entry.Found) HandOn(std::move(found));
    }
    ++handled;
  }
}

void TFileSearchThread::DoRemoveAndBackup() {
  WriteLog("*** begin files cleanup ***");
  core::TEntryList& hits = Collection().Hits;
  // The count is taken once before the loop; progress is i+1 of that count.
  const int count = hits.Count();
  for (int i = 0; i < count; ++i) {
    if (Terminated()) break;
    core::TDataHit* hit = hits.Get(i);
    std::string name;
    // Hits of any other kind are passed over, and their progress line carries an empty name.
    if (auto* process = dynamic_cast<TProcessHit*>(hit)) {
      removal::TerminateProcessHit(*this, *process, process->ProcessId, process->ProcessPath,
                                   process->ImageMatched);
      name = process->ProcessPath;
    } else if (auto* file = dynamic_cast<TFileHit*>(hit)) {
      removal::RemoveFileHit(*this, *file, file->Folder, file->FileName);
      name = platform::ToTransport(file->FileName);
    }
    NotifyProgress(core::ProgressPercent(i + 1, count), name, name);
  }
}

void TFileSearchThread::AfterFinished() {
  // The closing log line is written only in Removal mode.
  if (Mode == core::TOperation::Removal) WriteLog("*** end files cleanup ***");
}

}  // namespace qm::scanners

#include "scanners/hosts/hosts_search_thread.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress_throttle.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/system_error_text.h"
#include "platform/wide_files.h"
#include "scanners/hosts/host_hit.h"
#include "scanners/hosts/host_pattern_list.h"
#include "scanners/hosts/hosts_file.h"
#include "scanners/hosts/hosts_lines.h"

namespace qm::scanners {
namespace {

constexpr std::u16string_view kBackupFileName = u"\\HostsBackup.txt";

// Each line's progress report would be a round trip to the window thread:
// a line reports when its rounded percentage is new or 300 ms have passed
// (the clock read at every 32nd line, so a report after a pause comes a few
// microseconds late).
constexpr core::TProgressThrottle::TRule kProgressRule{
    .Interval = std::chrono::milliseconds(300), .OnPercentChange = true, .ClockEvery = 32};

// The whole file; false, with the last error set, when it cannot be read or
// is larger than any hosts file we take in.
bool ReadHostsFile(const std::u16string& path, std::vector<std::uint8_t>& bytes) {
  return os::ReadFileContentsW(path, kMaxHostsFileSize, bytes);
}

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string LastErrorText() {
  return os::SystemErrorText(os::GetLastError());
}

// The names stay in the file: the hits go to the failed list with the
// reason, and the removal ends with it (the reason is logged).
[[noreturn]] void FailHits(core::TEntryList& failedHits, const std::vector<THostHit*>& hits,
                           const std::string& reason) {
  for (THostHit* hit : hits) {
    hit->FailureText = reason;
    if (!failedHits.Contains(hit)) failedHits.Add(hit);
  }
  throw std::runtime_error(reason);
}

}  // namespace

THostsSearchThread::THostsSearchThread(bool createSuspended, THostPatternList* owner,
                                       core::TOperation mode)
    : TScanThread(createSuspended, owner, mode), index_(owner->Index()) {
  if (!index_) index_ = std::make_shared<THostsIndex>(std::vector<THostMasks>{});
}

std::string THostsSearchThread::OwnFailureText(core::TOperation mode,
                                               std::string_view error) const {
  std::string text = mode == core::TOperation::Search ? "DoSearch (" : "DoRemove Exception(";
  text += error;
  text += ')';
  return text;
}

void THostsSearchThread::DoSearch() {
  const std::u16string path = GetHostsFileName();
  if (!platform::WideFileExists(path)) return;
  std::vector<std::uint8_t> bytes;
  if (!ReadHostsFile(path, bytes)) throw std::runtime_error(LastErrorText());
  const std::vector<std::string_view> lines = SplitHostsLines(AsText(bytes));

  THostMaskScratch scratch;
  core::TProgressThrottle progress(static_cast<long long>(lines.size()), kProgressRule);
  std::vector<std::string_view> columns;
  std::vector<THostMatch> matches;
  struct {
    std::string_view Entry;  // empty when the last entry line reported
    std::size_t Line = 0;
  } unreported;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (Terminated()) break;
    const std::string_view entry = HostsEntryText(lines[i]);
    if (entry.empty() || entry.front() == '#') continue;
    if (SplitHostsColumns(entry, columns) < 2) continue;
    index_->Masks.Find(columns, scratch, matches);
    for (const THostMatch& match : matches) {
      AddHit(std::make_unique<THostHit>(index_->Records[match.Pattern],
                                        std::string(columns.front()),
                                        std::string(columns[match.Column])));
    }
    if (const std::optional<int> percent = progress.Check(static_cast<long long>(i))) {
      NotifyProgress(*percent, entry);
      progress.Reported(*percent);
      unreported = {};
    } else {
      unreported = {entry, i};
    }
  }
  // The last entry line always reports, so the search ends on it and its
  // percentage even when the throttle kept it quiet.
  if (!unreported.Entry.empty() && !Terminated()) {
    NotifyProgress(core::ProgressPercent(static_cast<long long>(unreported.Line) + 1,
                                         static_cast<long long>(lines.size())),
                   unreported.Entry);
  }
}

void THostsSearchThread::DoRemoveAndBackup() {
  THostPatternList& collection = Collection();
  const std::u16string path = GetHostsFileName();
  if (collection.Hits.Count() == 0 || !platform::WideFileExists(path)) return;

  std::vector<THostHit*> chosen;
  std::vector<THostsName> names;
  for (THostHit& host : collection.OwnHits()) {
    if (!host.Selected || host.Excluded || host.Hidden) continue;
    chosen.push_back(&host);
    names.push_back({host.Address, host.HostName});
  }

  std::vector<std::uint8_t> bytes;
  // Nothing was taken out: every chosen name is still in the file.
  if (!ReadHostsFile(path, bytes)) FailHits(collection.FailedHits, chosen, LastErrorText());
  const THostsRewrite rewrite = RewriteHostsText(AsText(bytes), names);
  if (rewrite.RemovedNames < 1) return;

  // A failed copy does not stop the removal; an empty folder would name the
  // root of the current drive instead.
  if (collection.BackupEnabled && !BackupFolder.empty()) {
    os::CopyFileW(path, BackupFolder + std::u16string(kBackupFileName), false);
  }
  if (!os::ReplaceFileContentsW(path, rewrite.Text)) {
    const std::string reason = LastErrorText();
    std::vector<THostHit*> stillThere;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (rewrite.Found[i]) stillThere.push_back(chosen[i]);
    }
    FailHits(collection.FailedHits, stillThere, reason);
  }
}

}  // namespace qm::scanners

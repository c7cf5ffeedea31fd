#include "scanners/hosts/hosts_search_thread.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan_collection.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/system_error_text.h"
#include "platform/wide_files.h"
#include "scanners/hosts/host_hit.h"
#include "scanners/hosts/host_mask_index.h"
#include "scanners/hosts/host_pattern.h"
#include "scanners/hosts/hosts_file.h"
#include "scanners/hosts/hosts_lines.h"

namespace qm::scanners {
namespace {

constexpr std::u16string_view kBackupFileName = u"\\HostsBackup.txt";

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

// Each progress report is a round trip to the window thread, so a line
// reports only when its rounded percentage differs from the last one
// reported or 300 ms have passed since that report came back. Neither the
// percentage (a division) nor the clock is worked out for every line: the
// percentage rises past the last one exactly when (index + 1) * 200 + count
// reaches 2 * count * (last + 1), and the clock is read at every 32nd line
// only, so a report after a pause comes a few microseconds late.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::size_t lineCount)
      : lineCount_(static_cast<long long>(lineCount)) {}

  // The percentage line `index` is to report, or nothing.
  std::optional<int> PercentFor(std::size_t index) const {
    const long long position = static_cast<long long>(index) + 1;
    if (position * 200 + lineCount_ < nextPercentAt_ &&
        (index % kClockEvery != 0 || Clock::now() - lastReport_ < kInterval)) {
      return std::nullopt;
    }
    return core::ProgressPercent(position, lineCount_);
  }

  void Reported(int percent) {
    nextPercentAt_ = 2 * lineCount_ * (static_cast<long long>(percent) + 1);
    lastReport_ = Clock::now();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{300};
  static constexpr std::size_t kClockEvery = 32;

  long long lineCount_;
  long long nextPercentAt_ = 0;  // the first line always reports
  Clock::time_point lastReport_{};
};

}  // namespace

void THostsSearchThread::DoSearch() {
  TOperationThread::DoSearch();
  try {
    SearchHostsFile();
  } catch (const std::exception& error) {
    std::string text = "DoSearch (";
    text += error.what();
    text += ')';
    LogMessage(1, text);
  }
  NotifyFinished();
}

void THostsSearchThread::SearchHostsFile() {
  const std::u16string path = GetHostsFileName();
  if (!platform::WideFileExists(path)) return;
  std::vector<std::uint8_t> bytes;
  if (!ReadHostsFile(path, bytes)) throw std::runtime_error(LastErrorText());
  const std::vector<std::string_view> lines = SplitHostsLines(AsText(bytes));

  std::vector<const THostPattern*> patterns;
  std::vector<THostMasks> masks;
  for (const auto& entry : Owner->Patterns) {
    const auto* pattern = dynamic_cast<const THostPattern*>(entry.get());
    if (pattern == nullptr) continue;
    patterns.push_back(pattern);
    masks.push_back({pattern->AddressMask, pattern->HostMask});
  }
  THostMaskIndex index(masks);

  ProgressThrottle progress(lines.size());
  std::vector<std::string_view> columns;
  std::vector<THostMatch> matches;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (Terminated()) break;
    const std::string_view entry = HostsEntryText(lines[i]);
    if (entry.empty() || entry.front() == '#') continue;
    if (SplitHostsColumns(entry, columns) < 2) continue;
    index.Find(columns, matches);
    for (const THostMatch& match : matches) {
      auto hit =
          std::make_unique<THostHit>(patterns[match.Pattern]->Record, std::string(columns.front()),
                                     std::string(columns[match.Column]));
      AddHit(hit.release());
    }
    if (const std::optional<int> percent = progress.PercentFor(i)) {
      NotifyProgress(*percent, entry);
      progress.Reported(*percent);
    }
  }
}

void THostsSearchThread::DoRemoveAndBackup() {
  try {
    RemoveChosenNames();
  } catch (const std::exception& error) {
    LogRemovalFailure(error.what());
  }
  NotifyFinished();
}

void THostsSearchThread::RemoveChosenNames() {
  const std::u16string path = GetHostsFileName();
  if (Owner->Hits.Count() == 0 || !platform::WideFileExists(path)) return;

  std::vector<THostHit*> chosen;
  std::vector<THostsName> names;
  for (core::TDataHit* hit : Owner->Hits) {
    auto* host = dynamic_cast<THostHit*>(hit);
    if (host == nullptr || !host->Selected || host->Excluded || host->Hidden) continue;
    chosen.push_back(host);
    names.push_back({host->Address, host->HostName});
  }

  std::vector<std::uint8_t> bytes;
  if (!ReadHostsFile(path, bytes)) {
    // Nothing was taken out: every chosen name is still in the file.
    FailRemoval(LastErrorText(), chosen);
    return;
  }
  const THostsRewrite rewrite = RewriteHostsText(AsText(bytes), names);
  if (rewrite.RemovedNames < 1) return;

  // A failed copy does not stop the removal; an empty folder would name the
  // root of the current drive instead.
  if (Owner->BackupEnabled && !BackupFolder.empty()) {
    os::CopyFileW(path, BackupFolder + std::u16string(kBackupFileName), false);
  }
  if (!os::ReplaceFileContentsW(path, rewrite.Text)) {
    std::vector<THostHit*> stillThere;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (rewrite.Found[i]) stillThere.push_back(chosen[i]);
    }
    FailRemoval(LastErrorText(), stillThere);
  }
}

void THostsSearchThread::FailRemoval(const std::string& errorText,
                                     const std::vector<THostHit*>& hits) {
  // Without this the report would count the names as removed.
  for (THostHit* hit : hits) {
    hit->FailureText = errorText;
    if (!Owner->FailedHits.Contains(hit)) Owner->FailedHits.Add(hit);
  }
  LogRemovalFailure(errorText);
}

void THostsSearchThread::LogRemovalFailure(std::string_view errorText) {
  std::string text = "DoRemove Exception(";
  text += errorText;
  text += ')';
  LogMessage(1, text);
}

}  // namespace qm::scanners

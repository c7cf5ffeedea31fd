/*
 * Serves as the Files collection. It picks the folders to walk, builds the index the searches
 * share from the loaded patterns, and creates the search thread, which is given this list. The
 * index splits full-path patterns from bare names. Each full-path entry keeps its position among
 * all patterns, and NameRecords gives the record of each name match.
 */
#include "scanners/files/file_pattern_list.h"

#include <utility>

#include "platform/base/wide_paths.h"
#include "platform/os/files.h"
#include "platform/os/volumes.h"
#include "scanners/files/file_search_thread.h"

namespace qm::scanners {

TFilePatternList::~TFilePatternList() {
  // Stops the workers before the members they read are destroyed.
  StopWorkers();
}

int TFilePatternList::CheckSearchReady() {
  // Only fills an empty list, so roots set by SetScanRoots are kept; the result is always 0.
  if (ScanRoots.empty()) {
    for (std::u16string& root : os::GetLogicalDriveStringsW()) {
      if (!os::IsDriveOutsideMachine(root)) ScanRoots.push_back(std::move(root));
    }
  }
  return 0;
}

void TFilePatternList::SetScanRoots(std::u16string_view text) {
  ScanRoots.clear();
  // "c:\a;d:\" becomes "C:\A" and "D:\"; "C:;;D:" keeps an empty middle part; empty text leaves no
  // roots, and CheckSearchReady then takes the drives.
  const std::u16string roots = platform::WideUpCase(TrimPatternText(text));
  if (roots.empty()) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = roots.find(u';', start);
    // For the last part end is npos, and substr takes the rest of the text.
    ScanRoots.push_back(roots.substr(start, end - start));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
}

std::unique_ptr<TFileSearchPattern> TFilePatternList::CreatePattern(const core::TDbRecord& record) {
  return TFileSearchPattern::FromRecord(record);
}

std::shared_ptr<const TFileSearchIndex> TFilePatternList::BuildIndex() const {
  auto index = std::make_shared<TFileSearchIndex>();
  std::vector<TNamePattern> names;
  for (const TFileSearchPattern& pattern : OwnPatterns()) {
    if (pattern.NameOnly) {
      // NameRecords grows in step with names, so position i in Names has record i.
      names.push_back({pattern.PatternText, pattern.ExpandedPath, pattern.HasWildcard,
                       pattern.IsFolder});
      index->NameRecords.push_back(pattern.Record);
    } else {
      index->FullPaths.push_back({pattern.Record, index->PatternCount, pattern.PatternText,
                                  pattern.ExpandedPath, pattern.FolderPart});
    }
    ++index->PatternCount;
  }
  index->Names = TFileNameIndex(std::move(names));
  return index;
}

std::unique_ptr<core::TOperationThread> TFilePatternList::CreateThread(core::TOperation mode,
                                                                       bool suspended) {
  return std::make_unique<TFileSearchThread>(suspended, this, mode);
}

}  // namespace qm::scanners

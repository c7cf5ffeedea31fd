#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/pattern_collection.h"
#include "scanners/files/file_hit.h"
#include "scanners/files/file_name_index.h"
#include "scanners/files/file_search_pattern.h"

// The collection of the file and folder scanner (category Files): full-path
// patterns are looked up directly, bare names are matched against every
// entry of a walk over the scan roots.
namespace qm::scanners {

// A pattern that names a full path, as the search looks it up.
struct TFullPathPattern {
  const core::TDbRecord* Record = nullptr;
  std::size_t Position = 0;  // among all the collection's patterns
  std::u16string PatternText;
  std::u16string ExpandedPath;
  std::u16string FolderPart;
};

// The compiled form of the loaded patterns, shared by the searches.
struct TFileSearchIndex {
  std::size_t PatternCount = 0;
  std::vector<TFullPathPattern> FullPaths;  // in collection order
  TFileNameIndex Names;                     // the bare names, in collection order
  std::vector<const core::TDbRecord*> NameRecords;  // by position in Names
};

class TFilePatternList
    : public core::TIndexedCollection<TFileSearchPattern, TFileHit, TFileSearchIndex> {
 public:
  ~TFilePatternList() override;

  // With no scan roots set, every drive of the machine whose folder lies
  // inside it (a drive leading out of the machine is walked only when named).
  int CheckSearchReady() override;
  std::unique_ptr<core::TOperationThread> CreateThread(core::TOperation mode,
                                                       bool suspended) override;
  core::TCategory Category() const override { return core::TCategory::Files; }
  std::string ClassName() const override { return "TFilePatternList"; }

  // The folders to walk, joined by ";": the text is trimmed, upper-cased and
  // split at every ";" (the parts are kept as they are); the list is replaced.
  void SetScanRoots(std::u16string_view text);

  std::vector<std::u16string> ScanRoots;
  // Names only: files no name claims are not handed to the signature engine.
  bool QuickScan = false;
  // Reader threads of the walk; below 0, one per core.
  int Readers = -1;

 protected:
  std::unique_ptr<TFileSearchPattern> CreatePattern(const core::TDbRecord& record) override;
  std::shared_ptr<const TFileSearchIndex> BuildIndex() const override;
};

}  // namespace qm::scanners

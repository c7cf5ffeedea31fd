#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pattern_collection.h"

// Searches the machine for the file collection's patterns, and removes the
// chosen files and folders (and ends the running programs that use them).
namespace qm::scanners {

class TFilePatternList;
struct TFileSearchIndex;
struct TWalkFolder;
struct TWalkEntry;

class TFileSearchThread : public core::TScanThread<TFilePatternList> {
 public:
  // Takes the collection's index, scan roots and choices as they stand now.
  TFileSearchThread(bool createSuspended, TFilePatternList* owner, core::TOperation mode);
  ~TFileSearchThread() override;

  // Directory entries met by the current search's walk, over all roots.
  std::uint32_t EntryCount = 0;

 protected:
  void DoSearch() override;
  void DoRemoveAndBackup() override;
  void AfterFinished() override;

 private:
  void SearchFullPaths();
  void WalkFolders();
  void WalkFolder(TWalkFolder& folder);
  // Lists the hit unless an equal one is listed already.
  void HandOn(std::unique_ptr<core::TDataHit> hit);
  bool UnderScanRoot(std::u16string_view path) const;

  std::shared_ptr<const TFileSearchIndex> index_;
  std::vector<std::u16string> roots_;
  bool quickScan_;
  int readers_;
};

}  // namespace qm::scanners

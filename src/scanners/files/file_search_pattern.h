#pragma once

#include <memory>
#include <string>

#include "core/database.h"
#include "core/find_entry.h"

// A file or folder definition ("FN", "P" or "FOLDER" record) prepared for
// the search: a full path, possibly under a folder placeholder, or a bare
// name (with or without "*") that may stand in any folder.
namespace qm::scanners {

class TFileSearchPattern : public core::TClsFindEntry {
 public:
  // Nothing for a record of another kind, or when the folder part still
  // holds a "%" after expansion (a placeholder this machine does not know).
  static std::unique_ptr<TFileSearchPattern> FromRecord(const core::TDbRecord& record);

  std::u16string PatternText;   // the pattern, trimmed, one trailing "\" removed
  bool IsFolder = false;        // a "FOLDER" record
  bool HasWildcard = false;     // PatternText holds "*"
  std::u16string ExpandedPath;  // the trimmed pattern with its placeholder expanded
  std::u16string FolderPart;    // the folder of ExpandedPath; a drive root keeps its "\"
  bool NameOnly = false;        // no folder part: a bare name

 private:
  using TClsFindEntry::TClsFindEntry;
};

// The pattern's text without the blanks and control characters around it.
std::u16string TrimPatternText(std::u16string_view text);

}  // namespace qm::scanners

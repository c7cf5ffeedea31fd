#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/files.h"

// Reading a whole folder in one call, for walks over a folder tree.
namespace qm::os {

// One entry of a folder, described as FindFirstFileExW describes it.
struct FolderEntry {
  std::u16string Name;
  uint32_t Attributes = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint64_t FileSize = 0;
};

// Every entry of `folder` ("C:\dir"; a drive root "C:\" too) but "." and
// "..", in the order listings give them (names ordered by their upper-case
// form, as NTFS orders them), each described as `level` asks; FindExInfoKindsOnly
// is the cheap one for walks that need names and kinds alone. An entry that
// vanishes while the folder is read is left out.
//
// For walkers: the call keeps nothing between calls and makes no handle, so
// any number of threads may list folders at once, each with its own vector.
// A folder reached through a link is listed like any other; its entry in its
// parent carries FILE_ATTRIBUTE_REPARSE_POINT, and a walk does not enter it.
//
// Answers ERROR_SUCCESS (an empty folder gives no entries) or why the folder
// cannot be listed: ERROR_PATH_NOT_FOUND (missing, or not a folder),
// ERROR_ACCESS_DENIED, ... `entries` is replaced either way.
uint32_t ListFolder(std::u16string_view folder, FINDEX_INFO_LEVELS level,
                    std::vector<FolderEntry>& entries);

}  // namespace qm::os

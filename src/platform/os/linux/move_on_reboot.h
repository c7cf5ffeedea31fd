#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/windows_keys.h"
// The delayed form of MoveFileExW: file operations queued in the machine's
// registry for its next start, kept as Windows keeps them.
namespace qm::os {

// Where the queue lives: a value of kSessionManagerKey, below HKEY_LOCAL_MACHINE.
inline constexpr std::u16string_view kPendingRenamesValue = u"PendingFileRenameOperations";
// What stands before each path in the queue ("\??\C:\dir\file").
inline constexpr std::u16string_view kQueuedPathPrefix = u"\\??\\";

// Appends one operation: "\??\" + existing, then "" (delete, no newName) or
// "\??\" + newName, with "!" before it under MOVEFILE_REPLACE_EXISTING.
// Both must be full drive paths ("C:\..."), and MOVEFILE_COPY_ALLOWED cannot
// be delayed: ERROR_INVALID_PARAMETER. False with the registry's error when
// the queue cannot be written.
bool QueueMoveOnReboot(std::u16string_view existing, std::optional<std::u16string_view> newName,
                       std::uint32_t flags);

// One queued operation, its two strings as stored.
struct PendingRename {
  std::u16string Source;  // "\??\C:\file"
  std::u16string Target;  // "" to delete, "\??\C:\new" or "!\??\C:\new" (replacing)
};

struct PendingRenameList {
  std::vector<PendingRename> Operations;
  std::vector<std::string> Problems;  // what of the data could not be read as operations
};

// The operations of the value's data (UTF-16 code units): strings in pairs,
// up to the empty string in place of a source that ends the list. A source
// without its target, and anything after the end, are reported, not kept.
PendingRenameList ParsePendingRenames(std::u16string_view data);

// The value's data for the operations: each string with its zero, then the
// zero that ends the list.
std::u16string PendingRenamesData(const std::vector<PendingRename>& operations);

}  // namespace qm::os

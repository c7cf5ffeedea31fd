#pragma once

#include <string>
#include <string_view>
#include <vector>

// The delfile stand-in's list of files to delete at the next machine start,
// kept in the machine's registry (HKLM\Software\Quellmark\DelFile, value
// "Pending", REG_MULTI_SZ of Windows paths).
namespace qm::os {

// Appends a path (once: a path already listed, compared without regard to
// case, is not added again). False with the registry's error when the list
// cannot be written.
bool AddPendingDeletion(std::u16string_view path);

std::vector<std::u16string> PendingDeletions();

// Replaces the list; an empty list removes the value.
bool SetPendingDeletions(const std::vector<std::u16string>& paths);

}  // namespace qm::os

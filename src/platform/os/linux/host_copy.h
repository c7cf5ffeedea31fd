#pragma once

#include <cstdint>
#include <filesystem>

// Copies of host files and links for CopyFileW and for moves across file
// systems. A copy is written to a new file beside the target and renamed over
// it only when complete, so a failed copy never leaves half a file under the
// target's name.
namespace qm::os {

// Copies a regular file: content, permissions (no set-id bits: Windows has
// none), hidden and system, times; flushed before the rename. With
// failIfExists an existing target gives ERROR_FILE_EXISTS; otherwise a
// folder, a read-only file or the source itself as target is refused.
// Anything but a regular file as source gives ERROR_ACCESS_DENIED. Answers
// the Win32 error (ERROR_SUCCESS when copied).
std::uint32_t CopyHostFile(const std::filesystem::path& source,
                           const std::filesystem::path& target, bool failIfExists);

// A new link with the same target as `source`; without replace an existing
// target gives ERROR_ALREADY_EXISTS.
std::uint32_t CopyHostLink(const std::filesystem::path& source,
                           const std::filesystem::path& target, bool replace);

// Renames; without replace an existing target (a link that leads nowhere
// included) fails with EEXIST, decided by the file system in one step where
// it can. Answers 0, or -1 with errno set.
int RenameHostEntry(const std::filesystem::path& from, const std::filesystem::path& to,
                    bool replace);

}  // namespace qm::os

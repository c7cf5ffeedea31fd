#pragma once

#include <cstdint>
#include <filesystem>

// The host side of the file operations of files.h, on paths already
// resolved through the drives; the machine start uses them as well.
namespace qm::os {

// Moves a file, link or folder with the rules of MoveFileExW: an existing
// target is replaced only with replaceExisting (and never when either side
// is a folder or the target is read-only); across file systems a file or
// link is copied, then deleted, and a folder gives ERROR_NOT_SAME_DEVICE.
// Answers the Win32 error (ERROR_SUCCESS when moved).
std::uint32_t MoveHostEntry(const std::filesystem::path& source,
                            const std::filesystem::path& target, bool replaceExisting);

// Deletes a file or link (a link itself, never its target), or a folder
// when it is empty, whatever its read-only attribute; a drive's own folder
// is refused. Answers the Win32 error (ERROR_SUCCESS when deleted).
std::uint32_t DeleteHostEntry(const std::filesystem::path& path);

}  // namespace qm::os

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Windows paths of the machine root and the host paths behind them. A drive
// is the link dosdevices/<letter>: below the machine root.
namespace qm::os {

// The host folder of a drive letter (either case): the target of its
// dosdevices link (a relative target is relative to dosdevices/), lexically
// cleaned. Nothing when the machine has no such drive.
std::optional<std::filesystem::path> DriveFolder(char16_t letter);

// The host path a Windows path names. Accepted: "C:\dir\file", "c:/dir",
// "C:" and "C:\" (the drive root), "\\?\C:\...". The path is cleaned up
// lexically first (empty and "." components dropped, ".." never above the
// drive root, trailing dots and blanks of the last component dropped except
// after "\\?\"). The current folder of every drive is its root, so "C:x"
// is "C:\x".
//
// Each component takes the spelling found on disk, looked up without regard
// to case when the exact name does not exist. A component that does not exist
// keeps its spelling, so the answer can name a file still to be created; then
// *error says why the path does not name an existing entry:
// ERROR_FILE_NOT_FOUND for the last component, ERROR_PATH_NOT_FOUND for a
// folder on the way (or another errno-mapped reason); else ERROR_SUCCESS.
//
// No answer, with *error ERROR_PATH_NOT_FOUND, for a drive the machine does
// not have and for paths that are not drive paths (relative, UNC, other
// "\\?\" forms: there is no network and no current folder); ERROR_INVALID_NAME
// for a path holding a zero character.
std::optional<std::filesystem::path> ResolveWindowsPath(std::u16string_view windowsPath,
                                                        uint32_t* error = nullptr);

// True when a Windows path names the root of a drive once cleaned up as
// above ("C:", "C:\", "c:/dir/.."); whether the drive exists is not asked.
bool NamesDriveRoot(std::u16string_view windowsPath);

// The entry of a host folder whose name equals the wanted one without regard
// to case. Of several (a host folder may hold "Foo" and "FOO") the smallest
// name in byte order wins, so the answer does not depend on listing order.
// folderMissing tells that the folder itself cannot be listed because it is
// not there (or not a folder).
std::optional<std::string> FindWithoutCase(const std::filesystem::path& folder,
                                           std::u16string_view wanted, bool& folderMissing);

// The Windows path of a host path ("C:\windows\system32"): the drive whose
// folder is the longest leading part of the path gives the letter (with a
// z: link to "/", every host path has one). Empty when no drive holds it.
// Both sides are compared with links resolved; a path that does not exist
// keeps its missing tail as written.
std::u16string HostPathToWindows(const std::filesystem::path& hostPath);

}  // namespace qm::os

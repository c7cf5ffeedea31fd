#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the folders of a walk lie: on which file system, and whether a
// drive belongs to the machine itself. A machine's drive may lead out of it
// (a Wine prefix's z: is the host's whole file system): such a drive is
// walked only when the user names it, and then the walk stays on the file
// system it started on and keeps out of the system's views.
namespace qm::os {

// The file system a folder (a Windows path) lies on: two folders of one
// file system answer the same number. Nothing when the folder cannot be
// examined.
std::optional<std::uint64_t> GetFolderVolume(std::u16string_view folder);

// The drive of the path ("C:\dir" or "C:") has its folder outside the
// machine. False for a path on no drive.
bool IsDriveOutsideMachine(std::u16string_view path);

// The path with each of its existing components spelt as on disk ("C:\DATA"
// may be "C:\Data"): a walk that lists many folders below a path the user
// typed lists them by their own spelling. The path itself when it names no
// place of the machine.
std::u16string SpeltAsOnDisk(std::u16string_view path);

// The path leads out of the machine: the folder that holds what it names
// lies outside the machine root (through a drive such as z:, or a link on
// the way), or it names no place of the machine at all. A path whose folder
// does not exist names nothing to touch and does not count.
bool LeadsOutOfMachine(std::u16string_view path);

// The folder is one of the system's views that hold no files of their own
// (processes, devices, kernel objects), which a walk never enters.
bool IsSystemViewFolder(std::u16string_view folder);

}  // namespace qm::os

/*
 * Answers questions about where Windows paths lie on the host. Each function resolves the path
 * afresh through ResolveWindowsPath or DriveFolder and then looks at the host file system. The
 * answers cover which device holds a folder, whether a drive or a path leads out of the machine
 * root, how a path is spelt on disk, and whether a folder is one of Linux's system views.
 */
#include "platform/os/volumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/base/code_page.h"
#include "platform/host/machine_confinement.h"
#include "platform/host/machine_root.h"
#include "platform/host/windows_paths.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// Linux's views of processes, devices and the kernel.
constexpr std::array<std::string_view, 3> kSystemViews{"/proc", "/sys", "/dev"};

}  // namespace

// The st_dev number identifies the file system, so two folders on the same mount give the same
// value. Files and unresolvable paths give nullopt.
std::optional<std::uint64_t> GetFolderVolume(std::u16string_view folder) {
  const auto host = ResolveWindowsPath(folder);
  struct stat info {};
  if (!host || ::stat(host->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_dev);
}

// Only paths of the form "X:..." are checked. A letter with no drive folder counts as inside,
// while a failure to canonicalise the paths counts as outside.
bool IsDriveOutsideMachine(std::u16string_view path) {
  if (path.size() < 2 || path[1] != u':') return false;
  const auto folder = DriveFolder(path[0]);
  if (!folder) return false;
  std::error_code error;
  const fs::path drive = fs::weakly_canonical(*folder, error);
  const fs::path root = fs::weakly_canonical(MachineRoot(), error);
  if (error) return true;
  // The drive's folder must be the root or lie below it.
  return std::mismatch(root.begin(), root.end(), drive.begin(), drive.end()).first != root.end();
}

// Rebuilds the path from the case-corrected host spelling that ResolveWindowsPath found. For
// example, "c:\WINDOWS" resolving to <drive>/windows gives "c:\windows". The drive letter stays as
// given. A path that resolves outside its drive folder is returned unchanged.
std::u16string SpeltAsOnDisk(std::u16string_view path) {
  const auto host = ResolveWindowsPath(path);
  const auto drive = path.size() >= 2 ? DriveFolder(path[0]) : std::nullopt;
  if (!host || !drive) return std::u16string(path);
  const fs::path below = host->lexically_relative(*drive);
  if (below.empty() || *below.begin() == "..") return std::u16string(path);
  std::u16string spelt{path[0], u':'};
  if (below == ".") return spelt + u'\\';
  for (const fs::path& component : below) {
    spelt += u'\\';
    spelt += platform::Utf8ToWide(component.string());
  }
  return spelt;
}

// A path that cannot be resolved counts as leading out.
bool LeadsOutOfMachine(std::u16string_view path) {
  const auto host = ResolveWindowsPath(path);
  return !host || PlaceInMachine(*host) == MachinePlace::Outside;
}

// Only the views themselves match; their subfolders, such as /proc/1, do not.
bool IsSystemViewFolder(std::u16string_view folder) {
  const auto host = ResolveWindowsPath(folder);
  if (!host) return false;
  std::error_code error;
  const fs::path real = fs::weakly_canonical(*host, error);
  if (error) return false;
  for (const std::string_view view : kSystemViews) {
    if (real == fs::path(view)) return true;
  }
  return false;
}

}  // namespace qm::os

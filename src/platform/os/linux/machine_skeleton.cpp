/*
 * Builds a new, empty machine in a folder: the drive_c layout, three registry hive files, and a
 * dosdevices folder with c: and z: links. It refuses a folder where any marker name already
 * exists. The markers are exactly what it writes last. When writing them fails, it removes every
 * marker again, so the next call accepts the folder. The drive_c layout made before that is left
 * in place.
 */
#include "platform/host/machine_skeleton.h"

#include <array>
#include <ctime>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/host/atomic_file.h"
#include "platform/os/linux/hive.h"
#include "platform/os/linux/skeleton_hives.h"
#include "platform/os/linux/skeleton_layout.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// The names whose presence makes a folder a machine already.
constexpr std::array<std::string_view, 4> kMachineMarkers{
    hive::kMachineHives[0].FileName, hive::kMachineHives[1].FileName,
    hive::kMachineHives[2].FileName, "dosdevices"};

// Serializes the hive in full before writing. On failure, error names the file and the reason.
bool WriteHiveFile(const fs::path& file, const hive::Hive& hive, std::string& error) {
  const std::string text = hive::WriteHive(hive);
  std::error_code code;
  if (ReplaceFileAtomically(file, std::as_bytes(std::span(text.data(), text.size())), code)) {
    return true;
  }
  error = "cannot write " + file.string() + ": " + code.message();
  return false;
}

}  // namespace

bool CreateMachineSkeleton(const std::filesystem::path& folder, std::string* error) {
  std::string ignored;
  // A null error pointer is allowed; messages then go to a local string.
  if (error == nullptr) error = &ignored;
  std::error_code code;
  for (const std::string_view marker : kMachineMarkers) {
    // symlink_status, so a dangling link with a marker's name also counts as present.
    const fs::file_status status = fs::symlink_status(folder / marker, code);
    if (fs::exists(status)) {
      *error = folder.string() + " already holds a machine (" + std::string(marker) + " exists)";
      return false;
    }
  }
  fs::create_directories(folder, code);
  // An existing file with the folder's name is caught by the is_directory check, giving "not a
  // folder" when no error code was set.
  if (code || !fs::is_directory(folder)) {
    *error = "cannot create " + folder.string() + ": " +
             (code ? code.message() : std::string("not a folder"));
    return false;
  }
  if (!skeleton::CreateDriveCLayout(folder / "drive_c", *error)) return false;

  // Every hive gets the same creation time, the current Unix time as a Windows file time.
  const std::uint64_t now = hive::FileTimeFromUnixSeconds(std::time(nullptr));
  const std::array<hive::Hive, 3> hives{skeleton::MachineHive(now), skeleton::UserHive(now),
                                        skeleton::DefaultUserHive(now)};

  // The hives and the drive links go last and are taken back on failure, so
  // that a failed attempt does not leave a folder that refuses the next one.
  const auto undo = [&folder] {
    std::error_code ignoredCode;
    for (const std::string_view marker : kMachineMarkers)
      fs::remove_all(folder / marker, ignoredCode);
  };
  // hives[i] is written under kMachineHives[i].FileName, so the array's order must follow that
  // table's order.
  for (std::size_t i = 0; i < hives.size(); ++i) {
    if (!WriteHiveFile(folder / hive::kMachineHives[i].FileName, hives[i], *error)) {
      undo();
      return false;
    }
  }
  const fs::path drives = folder / "dosdevices";
  fs::create_directory(drives, code);
  // "../drive_c" resolves relative to dosdevices, so the link stays right if the whole machine
  // folder moves; z: exposes the host's root.
  if (!code) fs::create_directory_symlink("../drive_c", drives / "c:", code);
  if (!code) fs::create_directory_symlink("/", drives / "z:", code);
  // Any of the three steps may set code, and each later step is skipped once it is set.
  if (code) {
    *error = "cannot create the drive links in " + drives.string() + ": " + code.message();
    undo();
    return false;
  }
  return true;
}

}  // namespace qm::os

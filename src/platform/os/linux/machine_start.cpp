#include "platform/host/machine_start.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/code_page.h"
#include "platform/host/machine_confinement.h"
#include "platform/host/windows_paths.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/file_operations.h"
#include "platform/os/linux/machine_registry_values.h"
#include "platform/os/linux/move_on_reboot.h"
#include "platform/os/pending_deletions.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"

// The queued operations are data written by whatever ran on the machine:
// every path goes through the drives and must stay inside the machine root,
// and nothing in the data can do more than delete or rename there.
namespace qm::os {
namespace {

namespace fs = std::filesystem;

std::string Ansi(std::u16string_view text) {
  return platform::WideToAnsi(text);
}

bool IsMissing(uint32_t error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A path of the machine named by a queued operation or the delfile list.
struct MachinePath {
  fs::path Host;
  uint32_t Error = ERROR_SUCCESS;  // why it names no existing entry
};

// The host path, or a problem line when the path resolves to none or leads
// out of the machine. `written` is the path as the data holds it.
std::optional<MachinePath> ResolveInMachine(std::u16string_view windowsPath,
                                            std::u16string_view written,
                                            std::vector<std::string>& problems) {
  MachinePath path;
  std::optional<fs::path> host = ResolveWindowsPath(windowsPath, &path.Error);
  if (!host) {
    problems.push_back(
        fmt::format("Cannot resolve {}: {}", Ansi(written), ErrorNumberText(path.Error)));
    return std::nullopt;
  }
  const MachinePlace place = PlaceInMachine(*host);
  if (place == MachinePlace::Outside) {
    problems.push_back(fmt::format("Refused {}: the path leads out of the machine ({})",
                                   Ansi(written), platform::Utf8ToAnsi(host->string())));
    return std::nullopt;
  }
  // A folder that cannot be resolved cannot be judged: nothing happens there.
  if (place == MachinePlace::FolderMissing && path.Error == ERROR_SUCCESS) {
    path.Error = ERROR_PATH_NOT_FOUND;
  }
  path.Host = std::move(*host);
  return path;
}

// The Windows path of a queued name ("\??\C:\x"); nothing for any other form.
std::optional<std::u16string_view> WithoutDevicePrefix(std::u16string_view queued) {
  if (!queued.starts_with(kQueuedPathPrefix)) return std::nullopt;
  return queued.substr(kQueuedPathPrefix.size());
}

// One queued operation; true when it was carried out.
bool CarryOut(const PendingRename& operation, std::vector<std::string>& problems) {
  const std::optional<std::u16string_view> source = WithoutDevicePrefix(operation.Source);
  if (!source) {
    problems.push_back("Pending operation not understood: " + Ansi(operation.Source));
    return false;
  }
  const std::optional<MachinePath> from = ResolveInMachine(*source, operation.Source, problems);
  if (!from) return false;

  if (operation.Target.empty()) {
    if (IsMissing(from->Error)) return false;  // gone already: nothing to do
    uint32_t error = from->Error;
    if (error == ERROR_SUCCESS) error = DeleteHostEntry(from->Host);
    if (error == ERROR_SUCCESS) return true;
    problems.push_back(
        fmt::format("Pending deletion of {} failed: {}", Ansi(*source), ErrorNumberText(error)));
    return false;
  }

  std::u16string_view queuedTarget = operation.Target;
  const bool replace = queuedTarget.starts_with(u'!');
  if (replace) queuedTarget.remove_prefix(1);
  const std::optional<std::u16string_view> target = WithoutDevicePrefix(queuedTarget);
  if (!target) {
    problems.push_back("Pending operation not understood: " + Ansi(operation.Source) + " -> " +
                       Ansi(operation.Target));
    return false;
  }
  const std::optional<MachinePath> to = ResolveInMachine(*target, operation.Target, problems);
  if (!to) return false;
  uint32_t error = from->Error;
  if (error == ERROR_SUCCESS && to->Error != ERROR_FILE_NOT_FOUND) error = to->Error;
  if (error == ERROR_SUCCESS) error = MoveHostEntry(from->Host, to->Host, replace);
  if (error == ERROR_SUCCESS) return true;
  problems.push_back(fmt::format("Pending rename of {} to {} failed: {}", Ansi(*source),
                                 Ansi(*target), ErrorNumberText(error)));
  return false;
}

void CarryOutPendingRenames(MachineStartResult& result) {
  std::u16string data;
  uint32_t rc = ReadMachineValueUnits(kSessionManagerKey, kPendingRenamesValue, data);
  if (rc == ERROR_FILE_NOT_FOUND) return;
  if (rc != ERROR_SUCCESS) {
    result.Problems.push_back("Cannot read the pending file operations: " + ErrorNumberText(rc));
    return;
  }
  PendingRenameList list = ParsePendingRenames(data);
  for (const PendingRename& operation : list.Operations) {
    if (CarryOut(operation, result.Problems)) ++result.Carried;
  }
  result.Problems.insert(result.Problems.end(), list.Problems.begin(), list.Problems.end());
  rc = DeleteMachineValue(kSessionManagerKey, kPendingRenamesValue);
  if (rc != ERROR_SUCCESS) {
    result.Problems.push_back("Cannot clear the pending file operations: " + ErrorNumberText(rc));
  }
}

// The files delfile could not delete: those deleted now, or gone, leave the
// list; the others stay for the next start.
void RetryPendingDeletions(MachineStartResult& result) {
  const std::vector<std::u16string> paths = PendingDeletions();
  if (paths.empty()) return;
  std::vector<std::u16string> kept;
  for (const std::u16string& windowsPath : paths) {
    const std::optional<MachinePath> path =
        ResolveInMachine(windowsPath, windowsPath, result.Problems);
    if (!path) {
      kept.push_back(windowsPath);
      continue;
    }
    if (IsMissing(path->Error)) continue;
    uint32_t error = path->Error;
    if (error == ERROR_SUCCESS) error = DeleteHostEntry(path->Host);
    if (error == ERROR_SUCCESS) {
      ++result.Carried;
      continue;
    }
    kept.push_back(windowsPath);
    result.Problems.push_back(
        fmt::format("Deletion of {} failed: {}", Ansi(windowsPath), ErrorNumberText(error)));
  }
  if (kept.size() != paths.size() && !SetPendingDeletions(kept)) {
    result.Problems.push_back("Cannot write the list of files to delete: " +
                              ErrorNumberText(GetLastError()));
  }
}

}  // namespace

MachineStartResult RunMachineStart() {
  MachineStartResult result;
  CarryOutPendingRenames(result);
  RetryPendingDeletions(result);
  return result;
}

}  // namespace qm::os

/*
 * Deletes a file named by a Windows path at once, or else queues it as a pending deletion, and
 * reports which of these happened. The path is resolved and checked to lie inside the machine
 * before anything is touched. Folders are refused, and a read-only flag is cleared first.
 */
#include "platform/host/delete_or_queue.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/host/machine_confinement.h"
#include "platform/host/windows_paths.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/pending_deletions.h"
#include "platform/os/win32_errors.h"

namespace qm::os {

DeletionResult DeleteNowOrAtMachineStart(std::u16string_view windowsPath) {
  DeletionResult result;
  std::uint32_t error = ERROR_SUCCESS;
  const std::optional<std::filesystem::path> host = ResolveWindowsPath(windowsPath, &error);
  if (!host) {
    result.Outcome = DeletionOutcome::Unresolvable;
    result.Error = error;
    return result;
  }
  // HostPath is filled even when a later step stops the deletion.
  result.HostPath = *host;
  // The path comes from outside: it may name nothing beyond the machine.
  if (PlaceInMachine(*host) == MachinePlace::Outside) {
    result.Outcome = DeletionOutcome::LeadsOut;
    return result;
  }
  // A resolved path may still report the file or its folder missing; that counts as nothing to
  // delete, not as a failure.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    result.Outcome = DeletionOutcome::NothingThere;
    return result;
  }
  if (error != ERROR_SUCCESS) {
    result.Outcome = DeletionOutcome::Unreachable;
    result.Error = error;
    return result;
  }

  struct stat entry {};
  // lstat looks at a link itself, so a link to a folder is not taken for a folder.
  if (::lstat(host->c_str(), &entry) != 0) {
    result.Outcome = DeletionOutcome::Unreachable;
    result.Error = Win32ErrorFromErrno(errno);
    return result;
  }
  if (S_ISDIR(entry.st_mode)) {
    result.Outcome = DeletionOutcome::IsFolder;
    return result;
  }
  if (!S_ISLNK(entry.st_mode)) {
    const std::uint32_t attributes = GetFileAttributesW(windowsPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(windowsPath, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
  }
  if (DeleteFileW(windowsPath)) {
    result.Outcome = DeletionOutcome::Deleted;
    return result;
  }
  // DeleteError keeps why the immediate deletion failed, even when queuing then works.
  result.DeleteError = GetLastError();
  if (!AddPendingDeletion(windowsPath)) {
    result.Outcome = DeletionOutcome::Failed;
    result.Error = GetLastError();
    return result;
  }
  result.Outcome = DeletionOutcome::Queued;
  return result;
}

}  // namespace qm::os

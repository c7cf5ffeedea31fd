#include "core/backup_folder.h"

#include <fmt/format.h>

#include <mutex>

#include "platform/base/wide_paths.h"
#include "platform/clock.h"
#include "platform/folder_tests.h"
#include "platform/os/files.h"
#include "platform/path_text.h"
#include "platform/settings_store.h"
#include "platform/transport_form.h"

namespace qm::core {
namespace {

std::mutex folderLock;
std::u16string currentFolder;  // empty until the first request after a reset

// "yyyymmddhhmm" of the local time.
std::u16string MinuteStamp() {
  const platform::LocalDateTime now = platform::LocalTimeNow();
  const std::string stamp = fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}", now.Year, now.Month,
                                        now.Day, now.Hour, now.Minute);
  return {stamp.begin(), stamp.end()};
}

// One level only: a missing folder above it stays missing, and the writes
// into the backup folder then fail quietly.
void CreateFolderWhenMissing(const std::u16string& folder) {
  if (!platform::FolderExists(folder)) os::CreateDirectoryW(folder);
}

}  // namespace

std::u16string GetBackupRoot() {
  // The setting may hold a folder name beyond the code page in transport form.
  const std::u16string chosen =
      platform::FromTransport(platform::ReadIniString("Advanced Features", "BackupPath", ""));
  if (!chosen.empty() && platform::FolderExists(chosen)) return chosen;

  const std::u16string root =
      platform::JoinPathW(platform::WideExtractFileDir(os::GetModuleFileNameW()), u"backup");
  CreateFolderWhenMissing(root);
  return root;
}

std::u16string GetBackupFolder() {
  std::lock_guard lock(folderLock);
  if (currentFolder.empty()) currentFolder = platform::JoinPathW(GetBackupRoot(), MinuteStamp());
  // Made again on every request: the archive step deletes the folder after
  // packing it, and a later removal of the same cleaning still needs it.
  CreateFolderWhenMissing(currentFolder);
  return currentFolder;
}

void ResetBackupFolder() {
  std::lock_guard lock(folderLock);
  currentFolder.clear();
}

}  // namespace qm::core

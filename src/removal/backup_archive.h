#pragma once

#include <string>

// The archive step after the last removal of a cleaning: the backup folder's
// files packed into a ZIP archive beside it, then the folder deleted.
namespace qm::removal {

struct TArchiveResult {
  bool Written = false;        // an archive holding at least one file was written
  std::u16string ArchivePath;  // Windows path of the archive when written
  int FilesArchived = 0;
  bool FolderDeleted = false;
  std::string Error;           // why no archive was written, when one was due
};

// Packs every file of `folder` (a Windows path) into folder + ".zip":
// deflate, and stored for already packed kinds (".ZIP", ".CAB", ...). An
// empty folder gives no archive. The archive is written under a temporary
// name and renamed; the folder is deleted only after the archive was
// written and closed, so a failed archive never loses a backup.
TArchiveResult ArchiveBackupFolder(const std::u16string& folder);

}  // namespace qm::removal

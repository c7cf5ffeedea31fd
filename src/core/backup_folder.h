#pragma once

#include <string>

// The backup folder of the current cleaning: the backup root + "\" +
// "yyyymmddhhmm" of its first request, kept until ResetBackupFolder.
namespace qm::core {

// The "BackupPath" setting when it names an existing folder; otherwise the
// program file's folder + "\backup", created (one level) when missing.
std::u16string GetBackupRoot();

// The folder of the current cleaning, computed on the first request and
// created whenever it is missing. Any thread.
std::u16string GetBackupFolder();

// Forgets the folder; the next request makes a new one.
void ResetBackupFolder();

}  // namespace qm::core

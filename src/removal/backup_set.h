#pragma once

#include <string>
#include <string_view>

#include "core/operation_thread.h"
#include "platform/os/registry.h"

// Copies of removed items in the backup folder of the current cleaning
// (the thread's BackupFolder): files and folders with their "manifest"
// lines, registry exports in "RegEntries.reg", the Winsock catalogue in
// "LSP.reg". Failures are logged or skipped; the removal goes on.
namespace qm::removal {

// Copies a file, or a folder with everything below it, once per removal and
// appends its manifest lines. `path` is a Windows path.
void BackupItem(core::TOperationThread& thread, std::string_view recordId, std::u16string_view path);

// What a registry hit names: a key with all below it, or one value of it.
struct TRegistryBackupTarget {
  os::HKEY RootKey = 0;
  std::string KeyPath;    // below the root, 8-bit
  bool IsValue = false;
  std::string ValueName;  // empty for the default value
};

// Exports the key or value into "RegEntries.reg".
void BackupRegistryHit(core::TOperationThread& thread, const TRegistryBackupTarget& target);
// Exports one value into "RegEntries.reg".
void BackupRegistryValue(core::TOperationThread& thread, os::HKEY root, std::string_view keyPath,
                         std::string_view valueName);
// Exports HKLM\SYSTEM\CurrentControlSet\Services\WinSock2 into "LSP.reg" and
// sets the thread's LspBackupDone.
void BackupWinsockCatalogue(core::TOperationThread& thread);

}  // namespace qm::removal

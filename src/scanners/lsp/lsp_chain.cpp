#include "scanners/lsp/lsp_chain.h"

#include <fmt/format.h>

#include <string>

#include "platform/base/log_sink.h"
#include "platform/os/last_error.h"
#include "platform/os/registry.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/reg_text_writer.h"
#include "platform/registry_listing.h"
#include "platform/registry_tree_delete.h"
#include "platform/system_descriptions.h"
#include "scanners/registry/registry_tree.h"

namespace qm::scanners {
namespace {

constexpr std::string_view kProtocolEntriesKey =
    "SYSTEM\\CurrentControlSet\\Services\\Winsock2\\Parameters\\Protocol_Catalog9\\Catalog_"
    "Entries";

// "HKLM\" + a key path, as the messages name keys.
std::string Hklm(std::string_view path) {
  return "HKLM\\" + std::string(path);
}

// Holds the LSP lock when asked to.
class OptionalLspLock {
 public:
  explicit OptionalLspLock(bool take) {
    if (take) lock_ = std::unique_lock(LspLock());
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Reads the whole key root\path into a tree named `name`. The open's error
// number when it cannot be opened or read.
std::uint32_t LoadTree(std::string_view path, TRegistryTree& tree) {
  os::HKEY key = 0;
  std::uint32_t rc = os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, path, os::KEY_READ, &key);
  if (rc != os::ERROR_SUCCESS) return rc;
  if (!tree.LoadFromKey(key)) rc = os::ERROR_CANTREAD;
  os::RegCloseKey(key);
  return rc;
}

// Empties the key HKLM\path and writes the tree into it. The error number
// when the old key could not be deleted or the new one created; otherwise
// ERROR_SUCCESS, and *complete tells whether every subkey could be written.
std::uint32_t ReplaceWithTree(std::string_view path, const TRegistryTree& tree, bool* complete) {
  *complete = false;
  if (!platform::DeleteRegKeyTree(os::HKEY_LOCAL_MACHINE, path)) return os::GetLastError();
  os::HKEY key = 0;
  const std::uint32_t rc =
      os::RegCreateKeyExA(os::HKEY_LOCAL_MACHINE, path, os::KEY_ALL_ACCESS, &key);
  if (rc != os::ERROR_SUCCESS) return rc;
  *complete = tree.SaveToKey(key);
  os::RegCloseKey(key);
  return os::ERROR_SUCCESS;
}

}  // namespace

std::mutex& LspLock() {
  static std::mutex lock;
  return lock;
}

bool IsLspChainEmpty() {
  os::HKEY key = 0;
  if (os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, kProtocolEntriesKey, os::KEY_READ, &key) !=
      os::ERROR_SUCCESS) {
    return false;
  }
  const auto entries = platform::ListSubkeys(key, "????????????");
  os::RegCloseKey(key);
  return !entries || entries->empty();
}

bool BackupLspChain(bool takeLock) {
  const OptionalLspLock lock(takeLock);
  WriteLog("Backing up LSP Chain " + Hklm(kWinsockParametersKey) + " to " + Hklm(kLspBackupKey) +
           "...");
  if (IsLspChainEmpty()) {
    WriteLog("LSP chain " + Hklm(kWinsockParametersKey) + " is empty; will not back it up.");
    return false;
  }
  TRegistryTree tree("Parameters");
  if (const std::uint32_t rc = LoadTree(kWinsockParametersKey, tree); rc != os::ERROR_SUCCESS) {
    WriteLog("Cannot back up LSP Chain: key " + Hklm(kWinsockParametersKey) +
             " cannot be opened: " + os::ErrorNumberText(rc));
    return false;
  }
  bool complete = false;
  if (const std::uint32_t rc = ReplaceWithTree(kLspBackupKey, tree, &complete);
      rc != os::ERROR_SUCCESS) {
    WriteLog("Cannot back up LSP Chain: key " + Hklm(kLspBackupKey) +
             " cannot be opened/created: " + os::ErrorNumberText(rc));
    return false;
  }
  if (!complete) {
    // A partial copy must not count as a backup: a restore from it would
    // leave Winsock broken.
    WriteLog("Cannot back up LSP Chain: not every key of " + Hklm(kWinsockParametersKey) +
             " could be copied to " + Hklm(kLspBackupKey));
    return false;
  }
  WriteLog("Backed up LSP Chain " + Hklm(kWinsockParametersKey) + " to " + Hklm(kLspBackupKey) +
           " successfully");
  return true;
}

bool RestoreLspChain(bool takeLock) {
  const OptionalLspLock lock(takeLock);
  TRegistryTree tree("Parameters");
  if (const std::uint32_t rc = LoadTree(kLspBackupKey, tree); rc != os::ERROR_SUCCESS) {
    WriteLog("Cannot restore LSP Chain: key " + Hklm(kLspBackupKey) +
             " cannot be opened: " + os::ErrorNumberText(rc));
    return false;
  }
  bool complete = false;
  if (const std::uint32_t rc = ReplaceWithTree(kWinsockParametersKey, tree, &complete);
      rc != os::ERROR_SUCCESS) {
    WriteLog("Cannot restore LSP Chain: key " + Hklm(kWinsockParametersKey) +
             " cannot be opened/created: " + os::ErrorNumberText(rc));
    return false;
  }
  if (!complete) {
    WriteLog("Cannot restore LSP Chain: not every key of " + Hklm(kLspBackupKey) +
             " could be written to " + Hklm(kWinsockParametersKey));
    return false;
  }
  WriteLog("Restored LSP Chain from backup (" + Hklm(kLspBackupKey) + ")");
  return true;
}

void CheckLspChainAtStart() {
  if (!platform::IsWin9x() || !IsLspChainEmpty()) return;
  WriteLog(
      "W98: LSP chain is missing as a result of spyware clashes. Will attempt to restore from "
      "backup");
  RestoreLspChain(true);
}

void DumpProtocolChain() {
  // The chain as it is now; the export reads it anew.
  if (!platform::RegKeyExists(os::HKEY_LOCAL_MACHINE, kWinsockParametersKey)) return;
  std::string text;
  platform::ExportRegKey(os::HKEY_LOCAL_MACHINE, kWinsockParametersKey, text);
  WriteLog("---- protocol chain dump start ----\r\n" + text + "\r\n---- protocol chain dump end ----");
}

}  // namespace qm::scanners

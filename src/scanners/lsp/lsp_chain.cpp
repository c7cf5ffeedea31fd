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

// Reads the whole key HKLM\path into a tree. The open's error number when
// it cannot be opened or read.
std::uint32_t LoadTree(std::string_view path, TRegistryTree& tree) {
  os::HKEY key = 0;
  std::uint32_t rc = os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, path, os::KEY_READ, &key);
  if (rc != os::ERROR_SUCCESS) return rc;
  if (!tree.LoadFromKey(key)) rc = os::ERROR_CANTREAD;
  os::RegCloseKey(key);
  return rc;
}

// Replaces the key HKLM\to with a copy of HKLM\from. A failure is logged as
// "Cannot <verb> LSP Chain: ..." and answers false.
bool CopyChain(std::string_view verb, std::string_view from, std::string_view to) {
  const std::string cannot = "Cannot " + std::string(verb) + " LSP Chain: ";
  TRegistryTree tree("Parameters");
  if (const std::uint32_t rc = LoadTree(from, tree); rc != os::ERROR_SUCCESS) {
    WriteLog(cannot + "key " + Hklm(from) + " cannot be opened: " + os::ErrorNumberText(rc));
    return false;
  }
  os::HKEY key = 0;
  std::uint32_t rc = os::ERROR_SUCCESS;
  if (!platform::DeleteRegKeyTree(os::HKEY_LOCAL_MACHINE, to)) {
    rc = os::GetLastError();
  } else {
    rc = os::RegCreateKeyExA(os::HKEY_LOCAL_MACHINE, to, os::KEY_ALL_ACCESS, &key);
  }
  if (rc != os::ERROR_SUCCESS) {
    WriteLog(cannot + "key " + Hklm(to) + " cannot be opened/created: " + os::ErrorNumberText(rc));
    return false;
  }
  const bool complete = tree.SaveToKey(key);
  os::RegCloseKey(key);
  if (!complete) {
    // A partial copy is no copy: restored, it would leave Winsock broken.
    WriteLog(cannot + "not every key of " + Hklm(from) + " could be written to " + Hklm(to));
  }
  return complete;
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
  if (!CopyChain("back up", kWinsockParametersKey, kLspBackupKey)) return false;
  WriteLog("Backed up LSP Chain " + Hklm(kWinsockParametersKey) + " to " + Hklm(kLspBackupKey) +
           " successfully");
  return true;
}

bool RestoreLspChain(bool takeLock) {
  const OptionalLspLock lock(takeLock);
  if (!CopyChain("restore", kLspBackupKey, kWinsockParametersKey)) return false;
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

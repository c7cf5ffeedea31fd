#include "scanners/registry/registry_removal.h"

#include <exception>
#include <string>

#include "core/scan_collection.h"
#include "platform/base/ascii_case.h"
#include "platform/base/code_page.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"
#include "platform/os/windows_keys.h"
#include "platform/registry_tree_delete.h"
#include "removal/backup_set.h"
#include "scanners/registry/registry_hit.h"
#include "scanners/registry/registry_pattern.h"

namespace qm::scanners {
namespace {

constexpr std::string_view kBlankPage = "about:blank";

// What a removed value of Internet Explorer's main key is set to, or
// nothing for any other value.
std::string ReplacementOf(const TRegistryHit& hit) {
  static const std::string mainKey = platform::WideToAnsi(os::kInternetExplorerMainKey);
  static const std::string searchPage = platform::WideToAnsi(os::kInternetExplorerSearchPage);
  if (!platform::AsciiSameText(hit.KeyPath, mainKey)) return {};
  const std::string& name = hit.ValueName;
  if (platform::AsciiSameText(name, "Start Page") ||
      platform::AsciiSameText(name, "Default_Page_URL")) {
    return std::string(kBlankPage);
  }
  if (platform::AsciiSameText(name, "Search Page") ||
      platform::AsciiSameText(name, "Default_Search_URL")) {
    return searchPage;
  }
  return {};
}

bool IsMissing(std::uint32_t rc) {
  return rc == os::ERROR_FILE_NOT_FOUND || rc == os::ERROR_PATH_NOT_FOUND;
}

// Whether the value is still there; one that cannot be asked about counts as there.
bool ValueExists(os::HKEY key, const std::string& name) {
  std::uint32_t size = 0;
  return !IsMissing(os::RegQueryValueExA(key, name, nullptr, nullptr, &size));
}

// Whether the key is still there; one that cannot be opened counts as there.
bool KeyExists(os::HKEY root, const std::string& path) {
  os::HKEY key = 0;
  const std::uint32_t rc = os::RegOpenKeyExA(root, path, os::KEY_READ, &key);
  if (rc == os::ERROR_SUCCESS) os::RegCloseKey(key);
  return !IsMissing(rc);
}

void Fail(core::TOperationThread& thread, TRegistryHit& hit, const std::string& message) {
  thread.LogMessage(2, message + hit.GetLogText());
  thread.Owner->FailedHits.Add(&hit);
}

void BackUp(core::TOperationThread& thread, const TRegistryHit& hit) {
  if (!thread.Owner->BackupEnabled) return;
  if (hit.IsLspEntry) {
    // One copy of the whole catalogue per removal, however many entries go.
    if (!thread.LspBackupDone) removal::BackupWinsockCatalogue(thread);
    return;
  }
  removal::BackupRegistryHit(
      thread, {hit.RootKey, hit.KeyPath, hit.IsValueHit(), hit.IsValueHit() ? hit.ValueName : ""});
}

void RemoveValue(core::TOperationThread& thread, TRegistryHit& hit, os::HKEY key) {
  if (os::RegDeleteValueA(key, hit.ValueName) != os::ERROR_SUCCESS &&
      ValueExists(key, hit.ValueName)) {
    Fail(thread, hit, "Error: Delete Value ");
  }
  const std::string replacement = ReplacementOf(hit);
  if (replacement.empty()) return;
  os::RegSetValueExA(key, hit.ValueName, os::REG_SZ,
                     reinterpret_cast<const std::uint8_t*>(replacement.c_str()),
                     static_cast<std::uint32_t>(replacement.size() + 1));
}

void Remove(core::TOperationThread& thread, TRegistryHit& hit) {
  BackUp(thread, hit);
  os::HKEY key = 0;
  const std::uint32_t rc = os::RegOpenKeyExA(hit.RootKey, hit.KeyPath, os::KEY_ALL_ACCESS, &key);
  if (rc != os::ERROR_SUCCESS) {
    // Gone already: nothing to do. Still there: it stays, and the cleaning
    // must say so.
    if (!IsMissing(rc)) Fail(thread, hit, "Error opening key ");
    return;
  }
  if (hit.IsValueHit()) {
    RemoveValue(thread, hit, key);
    os::RegCloseKey(key);
    return;
  }
  os::RegCloseKey(key);
  // A path that names no key would be the root itself.
  if (!NamesAKey(hit.KeyPath) || (!platform::DeleteRegKeyTree(hit.RootKey, hit.KeyPath) &&
                                  KeyExists(hit.RootKey, hit.KeyPath))) {
    Fail(thread, hit, "Error deleting key ");
  }
}

}  // namespace

void RemoveRegistryHit(core::TOperationThread& thread, core::TDataHit& hit) {
  auto* registryHit = dynamic_cast<TRegistryHit*>(&hit);
  if (registryHit == nullptr || !registryHit->Selected || registryHit->Excluded) return;
  try {
    Remove(thread, *registryHit);
  } catch (const std::exception& error) {
    thread.LogMessage(10, std::string("Registry error; Exception:") + error.what());
  }
}

}  // namespace qm::scanners

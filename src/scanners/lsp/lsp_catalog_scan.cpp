/*
 * Searches the Winsock catalogue entries under the WinSock2 Parameters key for provider files that
 * match the given masks. ScanLspCatalog runs one LspCatalogScan, which opens the name-space and
 * protocol catalogues in turn. For each entry it reads three values and turns each into a provider
 * path. For every mask that matches the path, it adds a registry hit for the entry and, once per
 * existing file, a file hit. The thread's Terminated flag is checked between catalogues, entries
 * and values, so a stop takes effect before the next one.
 */
#include "scanners/lsp/lsp_catalog_scan.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "core/scan_collection.h"
#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/base/wide_paths.h"
#include "platform/os/environment.h"
#include "platform/os/registry.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_listing.h"
#include "platform/registry_value_reader.h"
#include "platform/self_registration.h"
#include "platform/text_matching.h"
#include "platform/transport_form.h"
#include "platform/wide_files.h"
#include "scanners/files/file_hit.h"
#include "scanners/registry/registry_hit.h"
#include "scanners/registry/registry_pattern.h"

namespace qm::scanners {
namespace {

constexpr std::string_view kParametersKey = "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";
constexpr const char* kCatalogueKeys[] = {"NameSpace_Catalog5\\Catalog_Entries",
                                          "Protocol_Catalog9\\Catalog_Entries"};
constexpr const char* kProviderValues[] = {"DisplayString", "LibraryPath", "PackedCatalogItem"};

// The value as text in the raw form: strings as they are (expandable ones
// expanded), numbers in decimal, binary data up to its first zero byte. The
// provider path at the start of "PackedCatalogItem" is 8-bit text, so binary
// data is read in the code page; strings keep every 16-bit character.
bool ReadProviderText(os::HKEY entry, const char* valueName, std::u16string& text) {
  if (platform::GetRegValueType(entry, valueName) == os::REG_BINARY) {
    std::string bytes;
    if (!platform::ReadRegValueText(entry, valueName, true, bytes)) return false;
    // The bytes are widened through the code page, so the 8-bit path at the start of a packed item
    // comes out as readable text.
    text = platform::AnsiToWide(bytes);
    return true;
  }
  return platform::ReadRegValueTextW(entry, platform::AnsiToWide(valueName), true, text);
}

// The names of every subkey, in the registry's order.
std::vector<std::u16string> SubkeyNames(os::HKEY key) {
  std::vector<std::u16string> names;
  // The index climbs until the registry reports no more items. ERROR_MORE_DATA skips only that
  // subkey, while any other failure ends the listing with the names gathered so far.
  for (std::uint32_t index = 0;; ++index) {
    std::u16string name;
    const std::uint32_t rc = os::RegEnumKeyExW(key, index, &name);
    if (rc == os::ERROR_NO_MORE_ITEMS) break;
    if (rc == os::ERROR_SUCCESS) names.push_back(std::move(name));
    else if (rc != os::ERROR_MORE_DATA) break;
  }
  return names;
}

class LspCatalogScan {
 public:
  LspCatalogScan(core::TOperationThread& thread, const std::vector<TLspProviderMask>& masks)
      : thread_(thread), masks_(masks) {}

  void Run() {
    os::HKEY parameters = 0;
    const std::uint32_t rc =
        os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, kParametersKey, os::KEY_READ, &parameters);
    // Without the Parameters key there is nothing to scan: the error text is logged and the scan
    // ends with no hits.
    if (rc != os::ERROR_SUCCESS) {
      thread_.LogMessage(100, "Cannot open registry key HKLM\\" + std::string(kParametersKey) +
                                  ": " + os::SystemErrorText(rc));
      return;
    }
    for (const char* catalogue : kCatalogueKeys) {
      if (thread_.Terminated()) break;
      os::HKEY entries = 0;
      // A catalogue that cannot be opened is skipped, so the other one is still scanned.
      if (os::RegOpenKeyExA(parameters, catalogue, os::KEY_READ, &entries) != os::ERROR_SUCCESS) {
        continue;
      }
      for (const std::u16string& name : SubkeyNames(entries)) {
        if (thread_.Terminated()) break;
        os::HKEY entry = 0;
        if (os::RegOpenKeyExW(entries, name, os::KEY_READ, &entry) != os::ERROR_SUCCESS) continue;
        // keyPath is an 8-bit string relative to HKLM, so the wide subkey name is put into
        // transport form before it is joined on.
        const std::string keyPath = std::string(kParametersKey) + '\\' + catalogue + '\\' +
                                    platform::ToTransport(name);
        CheckEntry(entry, keyPath);
        // Each entry key is closed right after its check. A break on termination still reaches the
        // closing of entries and parameters.
        os::RegCloseKey(entry);
      }
      os::RegCloseKey(entries);
    }
    os::RegCloseKey(parameters);
  }

 private:
  void CheckEntry(os::HKEY entry, const std::string& keyPath) {
    for (const char* valueName : kProviderValues) {
      if (thread_.Terminated()) return;
      std::u16string text;
      if (!ReadProviderText(entry, valueName, text)) continue;
      const std::u16string path = LspProviderPath(text);
      WriteLog("LSP Scan: \"" + platform::Escape(text) + "\" => \"" + platform::Escape(path) +
               "\"");
      // Each mask that matches adds its own registry hit, so one value can yield several hits for
      // the same key.
      for (const TLspProviderMask& mask : masks_) {
        if (!platform::SimpleMatchW(mask.Mask, path)) continue;
        thread_.AddHit(
            std::make_unique<TRegistryHit>(mask.Record, keyPath, os::HKEY_LOCAL_MACHINE, kLspEntry));
        ReportFileOnce(mask.Record, path);
      }
    }
  }

  // A file hit for the provider file, the first time the scan meets it.
  void ReportFileOnce(const core::TDbRecord* record, const std::u16string& path) {
    if (!platform::WideFileExists(path)) return;
    // The set holds upper-cased paths, so two spellings of one file that differ only in case give
    // a single file hit. The set lives for the whole Run, across both catalogues and all three
    // values.
    if (!reportedFiles_.insert(platform::WideUpCase(path)).second) return;
    // The file hit gets the folder without its trailing backslash and the file name separately,
    // plus whether the file registers itself.
    thread_.AddHit(std::make_unique<TFileHit>(
        record, platform::WideExcludeTrailingBackslash(platform::WideExtractFilePath(path)),
        platform::WideExtractFileName(path), false, platform::IsSelfRegistering(path)));
  }

  core::TOperationThread& thread_;
  const std::vector<TLspProviderMask>& masks_;
  std::set<std::u16string> reportedFiles_;  // upper case
};

}  // namespace

std::u16string LspProviderPath(std::u16string_view text) {
  // Environment variables are expanded first; each run of backslashes then collapses to one, so
  // "C:\Win\\x.dll" becomes "C:\Win\x.dll".
  const std::u16string expanded = os::ExpandEnvironmentStringsW(text);
  std::u16string path;
  path.reserve(expanded.size());
  for (const char16_t c : expanded) {
    if (c == u'\\' && !path.empty() && path.back() == u'\\') continue;
    path += c;
  }
  return path;
}

// A text without a backslash gets one in front, so it must begin right after a backslash. Then "*"
// is added at each end that lacks one. Example: "x.dll" becomes "*\x.dll*", and "C:\a*" becomes
// "*C:\a*".
std::u16string LspProviderMask(std::string_view lspText) {
  std::u16string mask = platform::FromTransport(lspText);
  if (mask.find(u'\\') == std::u16string::npos) mask.insert(mask.begin(), u'\\');
  if (mask.front() != u'*') mask.insert(mask.begin(), u'*');
  if (mask.back() != u'*') mask += u'*';
  return mask;
}

void ScanLspCatalog(core::TOperationThread& thread, const std::vector<TLspProviderMask>& masks) {
  // A fresh scan object per call means the set of reported files starts empty on every call.
  LspCatalogScan(thread, masks).Run();
}

}  // namespace qm::scanners

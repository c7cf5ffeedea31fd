/*
 * Runs the four repair rows in order: the start page under HKEY_LOCAL_MACHINE and
 * HKEY_CURRENT_USER, then the search page under both. For each row it opens Internet Explorer's
 * Main key and skips a value that already exists as REG_SZ. Otherwise it writes a standard page.
 * Before each write, the shield guarding that value is marked to expect the change, so the
 * listener takes the write as the program's own. A failed write puts the shield's earlier flag
 * back.
 */
#include "shields/ie_repair.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/os/registry_key.h"
#include "platform/os/registry.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/os/windows_keys.h"
#include "platform/registry_names.h"
#include "shields/shield_list.h"

namespace qm::shields {
namespace {

constexpr std::string_view kMainKey = "SOFTWARE\\Microsoft\\Internet Explorer\\Main";

struct TRepairRow {
  os::HKEY Root;
  std::string_view ValueName;
  bool SearchPage;  // else the start page
};

// The rows run in this order, so for each page the machine value is repaired before the user
// value.
constexpr std::array kRepairRows{
    TRepairRow{os::HKEY_LOCAL_MACHINE, "Start Page", false},
    TRepairRow{os::HKEY_CURRENT_USER, "Start Page", false},
    TRepairRow{os::HKEY_LOCAL_MACHINE, "Search Page", true},
    TRepairRow{os::HKEY_CURRENT_USER, "Search Page", true},
};

}  // namespace

void RepairInternetExplorerPages(TShieldList& shields) {
  // Converted once before the loop and shared by both search-page rows.
  const std::string searchPage = platform::WideToAnsi(os::kInternetExplorerSearchPage);
  // Held throughout, so the listener cannot look between the shield's flag
  // and the write it announces.
  const auto lock = shields.Lock();
  for (const TRepairRow& row : kRepairRows) {
    os::HKEY opened = 0;
    // The key is only opened, never created, so a missing Main key leaves that row untouched.
    if (os::RegOpenKeyExA(row.Root, kMainKey, os::KEY_ALL_ACCESS, &opened) != os::ERROR_SUCCESS)
      continue;
    const os::RegKeyCloser key(opened);
    std::uint32_t type = 0;
    // The query passes no buffer and reads only the type, so a REG_EXPAND_SZ or any other type
    // counts as wrong and is overwritten.
    if (os::RegQueryValueExA(key.Get(), row.ValueName, &type, nullptr, nullptr) ==
            os::ERROR_SUCCESS &&
        type == os::REG_SZ) {
      continue;
    }
    // Builds the root-name-plus-path form that shields are looked up by, so Find can match the
    // guarded value.
    const std::string keyPath = platform::RootKeyName(row.Root) + "\\" + std::string(kMainKey);
    TRegisterValueShield* shield = shields.Find(keyPath, row.ValueName);
    // The earlier flag is kept so that a failed write restores it rather than clearing a flag set
    // before this repair.
    const bool expected = shield != nullptr && shield->ExpectChange;
    if (shield != nullptr) shield->SetExpectChange(true);
    const std::string data = row.SearchPage ? searchPage : std::string("about:blank");
    const std::uint32_t status =
        os::RegSetValueExA(key.Get(), row.ValueName, os::REG_SZ,
                           reinterpret_cast<const std::uint8_t*>(data.c_str()),
                           static_cast<std::uint32_t>(data.size() + 1));
    if (status != os::ERROR_SUCCESS) {
      // No change is coming: the next one is not ours to absorb.
      if (shield != nullptr) shield->SetExpectChange(expected);
      WriteLog("RepairInternetExplorerPages - Error writing " + keyPath + "\\" +
               std::string(row.ValueName) + ": " + os::ErrorNumberText(status));
    }
  }
}

}  // namespace qm::shields

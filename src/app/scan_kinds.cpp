#include "tools/qmscan/scan_kinds.h"

#include <algorithm>
#include <array>

#include "core/hit_kinds.h"
#include "platform/settings_store.h"
#include "platform/text_split.h"
#include "scanners/hosts/host_pattern_list.h"

namespace qm::qmscan {
namespace {

template <typename Collection>
std::unique_ptr<core::TColEntries> Make() {
  return std::make_unique<Collection>();
}

constexpr std::array kKinds{
    TScanKind{"registry", "Reg", "Registry", core::kRegistryCategory, nullptr},
    TScanKind{"files", "Files", "Files", core::kFilesCategory, nullptr},
    TScanKind{"cookies", "Cookies", "Cookies", core::kCookiesCategory, nullptr},
    TScanKind{"processes", "Process", "Processes", core::kProcessesCategory, nullptr},
    TScanKind{"hosts", "Hosts", "Hosts", core::kHostsCategory, &Make<scanners::THostPatternList>},
};

constexpr TScanKind kBundleKind{"bundles", "", "", core::kOtherCategory, nullptr};

constexpr std::array<std::string_view, 7> kCategoryNames{
    "All items", "Registry", "Files", "Cookies", "Active Process Scan", "Hosts", "Other"};

}  // namespace

const TScanKind& BundleKind() {
  return kBundleKind;
}

std::vector<const TScanKind*> KindsFromSettings() {
  std::vector<const TScanKind*> kinds;
  for (const TScanKind& kind : kKinds) {
    if (platform::ReadIniInteger("Scan Options", kind.SettingsKey, 1) == 1) kinds.push_back(&kind);
  }
  return kinds;
}

std::optional<std::vector<const TScanKind*>> ParseKindList(std::string_view list,
                                                           std::string* bad) {
  std::vector<std::string> names;
  platform::SplitText(list, ',', &names);
  if (names.empty()) names.emplace_back();
  std::array<bool, kKinds.size()> chosen{};
  for (const std::string& name : names) {
    const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                   [&name](const TScanKind& k) { return k.Name == name; });
    if (kind == kKinds.end()) {
      *bad = name;
      return std::nullopt;
    }
    chosen[static_cast<std::size_t>(kind - kKinds.begin())] = true;
  }
  std::vector<const TScanKind*> kinds;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (chosen[i]) kinds.push_back(&kKinds[i]);
  }
  return kinds;
}

std::string_view CategoryName(int category) {
  return kCategoryNames.at(static_cast<std::size_t>(category));
}

}  // namespace qm::qmscan

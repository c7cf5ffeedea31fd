/*
 * Holds the fixed table of scan kinds and answers lookups into it by category, by settings and by
 * a list of names. Every returned pointer points into the constant tables here, so it stays valid
 * for the program's life and kinds can be compared by address.
 */
#include "app/scan_kinds.h"

#include <algorithm>
#include <array>

#include "platform/settings_store.h"
#include "platform/text_split.h"
#include "scanners/files/file_pattern_list.h"
#include "scanners/hosts/host_pattern_list.h"
#include "scanners/registry/registry_pattern_list.h"

namespace qm::app {
namespace {

using core::TCategory;

template <typename Collection>
std::unique_ptr<core::TColEntries> Make() {
  return std::make_unique<Collection>();
}

// The entry order is the loading order that ChoosableKinds, KindsFromSettings and ParseKindList
// all return.
constexpr std::array kKinds{
    TScanKind{"registry", "Reg", "Registry", TCategory::Registry,
              &Make<scanners::TRegistryPatternList>},
    TScanKind{"files", "Files", "Files", TCategory::Files, &Make<scanners::TFilePatternList>},
    TScanKind{"cookies", "Cookies", "Cookies", TCategory::Cookies, nullptr},
    TScanKind{"processes", "Process", "Processes", TCategory::Processes, nullptr},
    TScanKind{"hosts", "Hosts", "Hosts", TCategory::Hosts, &Make<scanners::THostPatternList>},
};

constexpr TScanKind kBundleKind{"bundles", "", "", TCategory::Other, nullptr};

// Indexed by CategoryIndex, so All takes index 0.
constexpr std::array<std::string_view, 7> kCategoryNames{
    "All items", "Registry", "Files", "Cookies", "Active Process Scan", "Hosts", "Other"};

}  // namespace

const std::vector<const TScanKind*>& ChoosableKinds() {
  static const std::vector<const TScanKind*> kinds = [] {
    std::vector<const TScanKind*> all;
    for (const TScanKind& kind : kKinds) all.push_back(&kind);
    return all;
  }();
  return kinds;
}

const TScanKind& BundleKind() {
  return kBundleKind;
}

const TScanKind* KindOfCategory(TCategory category) {
  // All matches no entry and gives nothing.
  if (category == TCategory::Other) return &kBundleKind;
  const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                 [category](const TScanKind& k) { return k.Category == category; });
  return kind == kKinds.end() ? nullptr : &*kind;
}

std::vector<const TScanKind*> KindsFromSettings() {
  std::vector<const TScanKind*> kinds;
  for (const TScanKind& kind : kKinds) {
    // A missing entry reads as 1, so it counts as on; any other stored value, 2 included, is off.
    if (platform::ReadIniInteger("Scan Options", kind.SettingsKey, 1) == 1) kinds.push_back(&kind);
  }
  return kinds;
}

std::optional<std::vector<const TScanKind*>> ParseKindList(std::string_view list,
                                                           std::string* bad) {
  std::vector<std::string> names;
  platform::SplitText(list, ',', &names);
  // An empty list still yields one empty name, which matches no kind, so the call fails with *bad
  // empty.
  if (names.empty()) names.emplace_back();
  // Marks by table position, so duplicates collapse and "hosts,files" comes back as files then
  // hosts; "bundles" is not in the table and is rejected.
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

std::string_view CategoryName(TCategory category) {
  return kCategoryNames.at(core::CategoryIndex(category));
}

}  // namespace qm::app

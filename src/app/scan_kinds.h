#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hit_kinds.h"
#include "core/scan_collection.h"

// The kinds of scan, one per collection of the scan engine: the table every
// front end chooses from. The five the user ticks come in the order the scan
// wizard loads them (registry, files, cookies, processes, hosts); the bundle
// collection runs with every scan. A kind whose scanner is not part of the
// program yet has no factory: the scan run reports it as unavailable.
namespace qm::app {

using TCollectionFactory = std::unique_ptr<core::TColEntries> (*)();

struct TScanKind {
  std::string_view Name;         // the word of qmscan's --kinds and of its JSON output
  std::string_view SettingsKey;  // its switch in the "Scan Options" settings
  std::string_view ScannedName;  // its part of the log's list of scanned kinds
  core::TCategory Category;      // the category of its collection
  TCollectionFactory Create;     // nothing while the scanner is not built
};

// The kinds the user ticks, in loading order.
const std::vector<const TScanKind*>& ChoosableKinds();
// The bundle collection's kind.
const TScanKind& BundleKind();
// The kind of a category (Other: the bundles); nothing for All.
const TScanKind* KindOfCategory(core::TCategory category);

// The kinds switched on in "Scan Options" (1 = on, each on by default).
std::vector<const TScanKind*> KindsFromSettings();

// A comma-separated list of kind names, as kinds in loading order, each
// once. Nothing when a name is unknown or the list names none; *bad then
// holds the offending word.
std::optional<std::vector<const TScanKind*>> ParseKindList(std::string_view list, std::string* bad);

// The report's row names: All "All items", Registry "Registry" ... Other
// "Other".
std::string_view CategoryName(core::TCategory category);

}  // namespace qm::app

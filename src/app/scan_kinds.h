#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan_collection.h"

// The kinds of scan qmscan runs, in the order the scan wizard queues them.
// Each kind is one entry of the table in scan_kinds.cpp; a kind whose
// scanner is not built yet has no factory and is reported as not available.
namespace qm::qmscan {

using TCollectionFactory = std::unique_ptr<core::TColEntries> (*)();

struct TScanKind {
  std::string_view Name;         // the word of --kinds and of the JSON output
  std::string_view SettingsKey;  // its switch in the "Scan Options" settings
  std::string_view ScannedName;  // its part of the log's list of scanned kinds
  int Category;                  // the category of its collection
  TCollectionFactory Create;     // nothing while the scanner is not built
};

// The bundle collection: queued before every chosen kind, whatever is chosen.
const TScanKind& BundleKind();

// The kinds switched on in "Scan Options" (1 = on, each on by default).
std::vector<const TScanKind*> KindsFromSettings();

// A comma-separated list of kind names, as kinds in queue order, each once.
// Nothing when a name is unknown or the list names none; *bad then holds
// the offending word.
std::optional<std::vector<const TScanKind*>> ParseKindList(std::string_view list, std::string* bad);

// The report's row names: 0 "All items", 1 "Registry" ... 6 "Other".
std::string_view CategoryName(int category);

}  // namespace qm::qmscan

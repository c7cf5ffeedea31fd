/*
 * Compiles the collection's patterns into a TRegistryIndex for the searches, and gives each search
 * a TRegistrySearchThread bound to this collection. Constructing a collection first enables the
 * registry privileges.
 */
#include "scanners/registry/registry_pattern_list.h"

#include <mutex>

#include "platform/privileges.h"
#include "scanners/registry/registry_search_thread.h"

namespace qm::scanners {

void EnableRegistryPrivileges() {
  static std::once_flag once;
  // std::call_once runs the body once even when collections are made on several threads;
  // SetPrivilege results go unchecked.
  std::call_once(once, [] {
    platform::SetPrivilege("SeBackupPrivilege", true);
    platform::SetPrivilege("SeRestorePrivilege", true);
  });
}

TRegistryIndex::TRegistryIndex(const std::vector<const TRegistryPattern*>& patterns)
    : Search(patterns) {
  // Steps gets one entry per pattern in the same order, so a pattern's position indexes its step.
  Steps.reserve(patterns.size());
  for (const TRegistryPattern* pattern : patterns) {
    if (pattern->Shape == TRegistryShape::rsLspString) {
      // Winsock patterns are not searched; their masks are kept with their record for the
      // catalogue check.
      Steps.push_back({false, {}});
      LspMasks.push_back({pattern->Record, LspProviderMask(pattern->LspText)});
    } else {
      Steps.push_back({true, pattern->ActivityText()});
    }
  }
}

TRegistryPatternList::TRegistryPatternList() {
  EnableRegistryPrivileges();
}

std::unique_ptr<TRegistryPattern> TRegistryPatternList::CreatePattern(
    const core::TDbRecord& record) {
  return TRegistryPattern::FromRecord(record);
}

std::shared_ptr<const TRegistryIndex> TRegistryPatternList::BuildIndex() const {
  std::vector<const TRegistryPattern*> patterns;
  for (const TRegistryPattern& pattern : OwnPatterns()) patterns.push_back(&pattern);
  return std::make_shared<TRegistryIndex>(patterns);
}

std::unique_ptr<core::TOperationThread> TRegistryPatternList::CreateThread(core::TOperation mode,
                                                                           bool suspended) {
  return std::make_unique<TRegistrySearchThread>(suspended, this, mode);
}

}  // namespace qm::scanners

/*
 * Turns compact fixtures into core objects for tests. MakeTree builds a TSpywareList with one
 * TSpyware per ThreatFixture and one TSpywareItem per ItemFixture, parsing each item's value text
 * into its Value. MakeRecord adds record fields to one list shared by every call.
 */
#include "support/database_builder.h"

#include <mutex>

namespace qm::test {

core::TSpywareList MakeTree(const std::vector<ThreatFixture>& threats, std::string version,
                            std::string date) {
  core::TSpywareList tree;
  tree.Version = std::move(version);
  tree.Date = std::move(date);
  for (const auto& threatFixture : threats) {
    auto threat = std::make_unique<core::TSpyware>();
    threat->ThreatId = threatFixture.id;
    threat->Category = threatFixture.category;
    threat->Name = threatFixture.name;
    threat->Description = threatFixture.description;
    threat->DefaultSelected = threatFixture.defaultSelected;
    for (const auto& itemFixture : threatFixture.items) {
      // Each item gets a pointer to its threat while the unique_ptr here still owns it; the threat
      // moves into the tree only after all its items are added.
      auto item = std::make_unique<core::TSpywareItem>(threat.get());
      item->ItemId = itemFixture.id;
      item->Kind = itemFixture.kind;
      item->Pattern = itemFixture.pattern;
      item->ValueText = itemFixture.valueText;
      item->Value = core::ParseValueText(itemFixture.valueText);
      threat->Items.push_back(std::move(item));
    }
    tree.Threats.push_back(std::move(threat));
  }
  return tree;
}

std::string AsString(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

core::TDbRecord MakeRecord(const core::TDbRecordFields& fields) {
  // Function-local statics: one lock and one list for the whole run, so every record made here
  // stays in that list until the program ends.
  static std::mutex lock;
  static core::TDbRecordList records;
  const std::lock_guard guard(lock);
  return records.Add(fields);
}

}  // namespace qm::test

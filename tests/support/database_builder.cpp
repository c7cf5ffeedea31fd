#include "support/database_builder.h"

namespace qm::test {

core::TSpywareList MakeTree(const std::vector<ThreatSpec>& threats, std::string version,
                            std::string date) {
  core::TSpywareList tree;
  tree.Version = std::move(version);
  tree.Date = std::move(date);
  for (const auto& spec : threats) {
    auto threat = std::make_unique<core::TSpyware>();
    threat->ThreatId = spec.id;
    threat->Category = spec.category;
    threat->Name = spec.name;
    threat->Description = spec.description;
    threat->DefaultSelected = spec.defaultSelected;
    for (const auto& itemSpec : spec.items) {
      auto item = std::make_unique<core::TSpywareItem>(threat.get());
      item->ItemId = itemSpec.id;
      item->Kind = itemSpec.kind;
      item->Pattern = itemSpec.pattern;
      item->ValueText = itemSpec.valueText;
      item->Value = core::ParseValueText(itemSpec.valueText);
      threat->Items.push_back(std::move(item));
    }
    tree.Threats.push_back(std::move(threat));
  }
  return tree;
}

std::string AsString(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace qm::test

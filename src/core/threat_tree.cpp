#include "core/threat_tree.h"

#include <algorithm>
#include <string_view>

#include "platform/base/number_text.h"

namespace qm::core {

std::int32_t ParseValueText(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes only '-'
  std::int32_t value = 0;
  return platform::ParseWholeNumber(digits, value) ? value : 0;
}

void TSpywareItem::LoadFromStream(TypedValueReader& reader) {
  ItemId = reader.ReadInteger();
  Kind = reader.ReadText();
  Pattern = reader.ReadText();
  ValueText = reader.ReadText();
  Value = ParseValueText(ValueText);
}

void TSpywareItem::SaveToStream(TypedValueWriter& writer) const {
  writer.WriteInteger(ItemId);
  writer.WriteText(Kind);
  writer.WriteText(Pattern);
  writer.WriteText(ValueText);
}

void TSpyware::LoadFromStream(TypedValueReader& reader, const ItemSink* sink) {
  ThreatId = reader.ReadInteger();
  Category = reader.ReadText();
  Name = reader.ReadText();
  Description = reader.ReadText();
  ExtraText = reader.ReadText();
  DefaultSelected = reader.ReadInteger();
  const std::int32_t itemCount = reader.ReadInteger();
  // The count comes from the file: items are appended as they are read, so a
  // false count runs into the end of the stream instead of into memory.
  for (std::int32_t i = 0; i < itemCount; ++i) {
    if (sink) {
      TSpywareItem item(this);
      item.LoadFromStream(reader);
      (*sink)(item);
      continue;
    }
    auto item = std::make_unique<TSpywareItem>(this);
    item->LoadFromStream(reader);
    Items.push_back(std::move(item));
  }
}

void TSpyware::SaveToStream(TypedValueWriter& writer) const {
  writer.WriteInteger(ThreatId);
  writer.WriteText(Category);
  writer.WriteText(Name);
  writer.WriteText(Description);
  writer.WriteText(ExtraText);
  writer.WriteInteger(DefaultSelected);
  writer.WriteInteger(static_cast<std::int32_t>(Items.size()));
  for (const auto& item : Items) item->SaveToStream(writer);
}

void TSpywareList::LoadFromStream(TypedValueReader& reader, const ItemSink* sink) {
  reader.ReadSignature();
  Version = reader.ReadText();
  Date = reader.ReadText();
  HeaderText3 = reader.ReadText();
  const std::int32_t threatCount = reader.ReadInteger();
  for (std::int32_t i = 0; i < threatCount; ++i) {
    Threats.push_back(std::make_unique<TSpyware>());
    Threats.back()->LoadFromStream(reader, sink);
  }
}

void TSpywareList::SaveToStream(TypedValueWriter& writer) const {
  writer.WriteSignature();
  writer.WriteText(Version);
  writer.WriteText(Date);
  writer.WriteText(HeaderText3);
  writer.WriteInteger(static_cast<std::int32_t>(Threats.size()));
  for (const auto& threat : Threats) threat->SaveToStream(writer);
}

void TSpywareList::SortByThreatId() {
  std::sort(Threats.begin(), Threats.end(),
            [](const auto& a, const auto& b) { return a->ThreatId < b->ThreatId; });
}

TSpyware* TSpywareList::Find(std::int32_t threatId) const {
  const auto it =
      std::lower_bound(Threats.begin(), Threats.end(), threatId,
                       [](const auto& threat, std::int32_t id) { return threat->ThreatId < id; });
  return it != Threats.end() && (*it)->ThreatId == threatId ? it->get() : nullptr;
}

}  // namespace qm::core

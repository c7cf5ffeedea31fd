/*
 * Converts the definitions between the typed-value stream and an owning tree of threats and their
 * items. ReadDefinitionsStream walks the stream in file order and hands each header, threat and
 * item to a receiver. TSpywareList::LoadFromStream uses a local receiver that copies each part
 * into new objects. The SaveToStream methods write the same fields back in the same order, and
 * Find relies on SortByThreatId having run after loading.
 */
#include "core/threat_tree.h"

#include <algorithm>
#include <string_view>

#include "platform/base/number_text.h"

namespace qm::core {

std::int32_t ParseValueText(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes only '-'
  std::int32_t value = 0;
  // A text that fails to parse gives 0 rather than an error, so a bad value never stops a load.
  return platform::ParseWholeNumber(digits, value) ? value : 0;
}

void TSpywareItem::SaveToStream(TypedValueWriter& writer) const {
  // The field order must match the item loop of ReadDefinitionsStream; Value is not written
  // because the load recomputes it from ValueText.
  writer.WriteInteger(ItemId);
  writer.WriteText(Kind);
  writer.WriteText(Pattern);
  writer.WriteText(ValueText);
}

void TSpyware::SaveToStream(TypedValueWriter& writer) const {
  writer.WriteInteger(ThreatId);
  writer.WriteText(Category);
  writer.WriteText(Name);
  writer.WriteText(Description);
  writer.WriteText(ExtraText);
  writer.WriteInteger(DefaultSelected);
  // The item count goes before the items, as the reader expects.
  writer.WriteInteger(static_cast<std::int32_t>(Items.size()));
  for (const auto& item : Items) item->SaveToStream(writer);
}

void ReadDefinitionsStream(TypedValueReader& reader, TDefinitionsReceiver& receiver) {
  // One scratch text per field, for texts that must be converted.
  std::string scratch[4];
  reader.ReadSignature();
  const std::string_view version = reader.ReadTextView(scratch[0]);
  const std::string_view date = reader.ReadTextView(scratch[1]);
  // The third header text is read inside the call. Each of the three texts has its own scratch, so
  // none overwrites another before OnHeader sees them.
  receiver.OnHeader(version, date, reader.ReadTextView(scratch[2]));
  const std::int32_t threatCount = reader.ReadInteger();
  for (std::int32_t t = 0; t < threatCount; ++t) {
    TThreatFields threat;
    threat.ThreatId = reader.ReadInteger();
    // Scratch slots are reused across threats and items, so a receiver must copy a text before its
    // call returns; the next record overwrites it.
    threat.Category = reader.ReadTextView(scratch[0]);
    threat.Name = reader.ReadTextView(scratch[1]);
    threat.Description = reader.ReadTextView(scratch[2]);
    threat.ExtraText = reader.ReadTextView(scratch[3]);
    threat.DefaultSelected = reader.ReadInteger();
    receiver.OnThreat(threat);
    const std::int32_t itemCount = reader.ReadInteger();
    // The counts come from the file: parts are handed on as they are read,
    // so a false count runs into the end of the stream instead of into memory.
    for (std::int32_t i = 0; i < itemCount; ++i) {
      TItemFields item;
      item.ItemId = reader.ReadInteger();
      item.Kind = reader.ReadTextView(scratch[0]);
      item.Pattern = reader.ReadTextView(scratch[1]);
      item.ValueText = reader.ReadTextView(scratch[2]);
      receiver.OnItem(item);
    }
  }
}

void TSpywareList::LoadFromStream(TypedValueReader& reader) {
  class TreeBuilder final : public TDefinitionsReceiver {
   public:
    explicit TreeBuilder(TSpywareList& list) : list_(list) {}
    void OnHeader(std::string_view version, std::string_view date,
                  std::string_view headerText3) override {
      list_.Version = version;
      list_.Date = date;
      list_.HeaderText3 = headerText3;
    }
    void OnThreat(const TThreatFields& fields) override {
      auto threat = std::make_unique<TSpyware>();
      threat->ThreatId = fields.ThreatId;
      threat->Category = fields.Category;
      threat->Name = fields.Name;
      threat->Description = fields.Description;
      threat->ExtraText = fields.ExtraText;
      threat->DefaultSelected = fields.DefaultSelected;
      list_.Threats.push_back(std::move(threat));
    }
    void OnItem(const TItemFields& fields) override {
      // In the stream, items always follow their threat, so back() is the threat that OnThreat
      // just added.
      TSpyware* owner = list_.Threats.back().get();
      auto item = std::make_unique<TSpywareItem>(owner);
      item->ItemId = fields.ItemId;
      item->Kind = fields.Kind;
      item->Pattern = fields.Pattern;
      item->ValueText = fields.ValueText;
      // Example: a ValueText of "+42" gives a Value of 42, and "abc" gives 0.
      item->Value = ParseValueText(fields.ValueText);
      owner->Items.push_back(std::move(item));
    }

   private:
    TSpywareList& list_;
  };
  TreeBuilder builder(*this);
  ReadDefinitionsStream(reader, builder);
}

void TSpywareList::SaveToStream(TypedValueWriter& writer) const {
  writer.WriteSignature();
  writer.WriteText(Version);
  writer.WriteText(Date);
  writer.WriteText(HeaderText3);
  writer.WriteInteger(static_cast<std::int32_t>(Threats.size()));
  for (const auto& threat : Threats) threat->SaveToStream(writer);
}

// std::sort is not stable, so threats with equal ids may end up in either order.
void TSpywareList::SortByThreatId() {
  std::sort(Threats.begin(), Threats.end(),
            [](const auto& a, const auto& b) { return a->ThreatId < b->ThreatId; });
}

TSpyware* TSpywareList::Find(std::int32_t threatId) const {
  const auto it =
      std::lower_bound(Threats.begin(), Threats.end(), threatId,
                       [](const auto& threat, std::int32_t id) { return threat->ThreatId < id; });
  // Example: with ids 3, 7 and 9, Find(7) lands on 7. Find(8) lands on 9, whose id differs, so it
  // returns nullptr. With duplicate ids, the first one is returned.
  return it != Threats.end() && (*it)->ThreatId == threatId ? it->get() : nullptr;
}

}  // namespace qm::core

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/typed_value_reader.h"
#include "core/typed_value_writer.h"

// The definitions as the database file holds them: a header, then threats,
// each with the items (patterns) by which it is found.
namespace qm::core {

class TSpyware;
class TSpywareItem;

// Takes each item as it is read, in place of its threat's Items list; it may
// move the item's texts out.
using ItemSink = std::function<void(TSpywareItem& item)>;

class TSpywareItem {
 public:
  explicit TSpywareItem(TSpyware* owner) : Owner(owner) {}

  void LoadFromStream(TypedValueReader& reader);
  void SaveToStream(TypedValueWriter& writer) const;

  std::int32_t ItemId = 0;
  std::string Kind;
  std::string Pattern;
  std::string ValueText;
  std::int32_t Value = 0;  // ValueText as a decimal number, 0 when it is none
  TSpyware* Owner;         // not owned
};

class TSpyware {
 public:
  // Items go to `sink` when one is given, otherwise into Items.
  void LoadFromStream(TypedValueReader& reader, const ItemSink* sink = nullptr);
  void SaveToStream(TypedValueWriter& writer) const;

  std::int32_t ThreatId = 0;
  std::string Category;
  std::string Name;
  std::string Description;
  std::string ExtraText;
  std::int32_t DefaultSelected = 0;
  std::vector<std::unique_ptr<TSpywareItem>> Items;
};

class TSpywareList {
 public:
  // Reads signature, header texts and threats. Throws EReadError; the threats
  // read before an error stay in the list. Items go to `sink` when one is
  // given, otherwise into their threats' Items.
  void LoadFromStream(TypedValueReader& reader, const ItemSink* sink = nullptr);
  void SaveToStream(TypedValueWriter& writer) const;

  void Clear() { Threats.clear(); }
  void SortByThreatId();
  // Binary search; the list must be sorted by ThreatId.
  TSpyware* Find(std::int32_t threatId) const;

  std::string Version;
  std::string Date;
  std::string HeaderText3;
  std::vector<std::unique_ptr<TSpyware>> Threats;
};

// ValueText's number: an optional sign and decimal digits that fit 32 bits;
// anything else gives 0.
std::int32_t ParseValueText(const std::string& text);

}  // namespace qm::core

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/typed_value_reader.h"
#include "core/typed_value_writer.h"

// The definitions as the database file holds them: a header, then threats,
// each with the items (patterns) by which it is found.
namespace qm::core {

class TSpyware;

// The parts of the stream as they are read; the texts are valid during the
// call only (they may point into the stream).
struct TThreatFields {
  std::int32_t ThreatId = 0;
  std::string_view Category;
  std::string_view Name;
  std::string_view Description;
  std::string_view ExtraText;
  std::int32_t DefaultSelected = 0;
};
struct TItemFields {
  std::int32_t ItemId = 0;
  std::string_view Kind;
  std::string_view Pattern;
  std::string_view ValueText;
};

// Whoever takes the stream part by part: the header, then each threat
// followed by its items.
class TDefinitionsReceiver {
 public:
  virtual ~TDefinitionsReceiver() = default;
  virtual void OnHeader(std::string_view version, std::string_view date,
                        std::string_view headerText3) = 0;
  virtual void OnThreat(const TThreatFields& threat) = 0;
  virtual void OnItem(const TItemFields& item) = 0;
};

// Reads signature, header texts, threats and items in stream order. Throws
// EReadError; what was handed on before the error stays handed on.
void ReadDefinitionsStream(TypedValueReader& reader, TDefinitionsReceiver& receiver);

class TSpywareItem {
 public:
  explicit TSpywareItem(TSpyware* owner) : Owner(owner) {}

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
  // Reads signature, header texts and threats with their items. Throws
  // EReadError; the threats read before an error stay in the list.
  void LoadFromStream(TypedValueReader& reader);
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
std::int32_t ParseValueText(std::string_view text);

}  // namespace qm::core

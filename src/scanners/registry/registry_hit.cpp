/*
 * Describes a found registry key or value in the texts the program shows and logs. Each
 * constructor fixes Shape and the hit kind and sets the fields, and only then fills Details from
 * GetDescription, which reads them. The text methods all start from the root name and KeyPath.
 * They add the value name, shown as "(Default)" when empty, and the data only for the shapes that
 * carry them.
 */
#include "scanners/registry/registry_hit.h"

#include "core/hit_kinds.h"
#include "platform/registry_names.h"

namespace qm::scanners {
namespace {

constexpr std::string_view kDefaultName = "(Default)";

std::string NameOrDefault(const std::string& name) {
  return name.empty() ? std::string(kDefaultName) : name;
}

}  // namespace

TRegistryHit::TRegistryHit(const core::TDbRecord* record, std::string keyPath, os::HKEY rootKey)
    : TDataHit(record, core::kRegistryKeyHitKind),
      Shape(TRegistryShape::rsKey),
      RootKey(rootKey),
      KeyPath(std::move(keyPath)) {
  // This runs after every member initializer, so the description sees finished fields.
  Details = GetDescription();
}

TRegistryHit::TRegistryHit(const core::TDbRecord* record, std::string keyPath, os::HKEY rootKey,
                           TLspEntryTag)
    : TRegistryHit(record, std::move(keyPath), rootKey) {
  // This is set after the delegated constructor has filled Details, which does not read it.
  IsLspEntry = true;
}

TRegistryHit::TRegistryHit(const core::TDbRecord* record, std::string valueName,
                           std::string keyPath, os::HKEY rootKey)
    : TDataHit(record, core::kRegistryValueHitKind),
      Shape(TRegistryShape::rsValue),
      RootKey(rootKey),
      KeyPath(std::move(keyPath)),
      ValueName(std::move(valueName)) {
  Details = GetDescription();
}

TRegistryHit::TRegistryHit(const core::TDbRecord* record, std::uint32_t valueType,
                           std::string dataText, std::string valueName, std::string keyPath,
                           os::HKEY rootKey)
    : TDataHit(record, core::kRegistryValueHitKind),
      Shape(TRegistryShape::rsValueData),
      RootKey(rootKey),
      KeyPath(std::move(keyPath)),
      ValueName(std::move(valueName)),
      DataText(std::move(dataText)),
      ValueType(valueType) {
  Details = GetDescription();
}

std::string TRegistryHit::GetIdentityKey() const {
  // The raw ValueName is used here, so a default-value hit ends in a lone backslash.
  std::string key = GetRecordId() + '|' + platform::RootKeyName(RootKey) + '\\' + KeyPath;
  if (IsValueHit()) key += '\\' + ValueName;
  return key;
}

// For example, KeyPath "AB" with name "C" and KeyPath "A" with name "BC" both join to "ABC", but
// their lengths 2 and 1 tell them apart.
std::string TRegistryHit::GetSameHitKey() const {
  // The key path's length keeps path and value name apart whatever they hold.
  return std::to_string(static_cast<int>(Shape)) + '|' + std::to_string(RootKey) + '|' +
         std::to_string(KeyPath.size()) + '|' + KeyPath + ValueName;
}

std::string TRegistryHit::GetKindCaption() const {
  return IsValueHit() ? "Registry Value" : "Registry Key";
}

std::string TRegistryHit::GetDescription() const {
  std::string text = platform::RootKeyName(RootKey) + '\\' + KeyPath;
  if (IsValueHit()) text += ':' + NameOrDefault(ValueName);
  if (Shape == TRegistryShape::rsValueData) text += ':' + DataText;
  return text;
}

std::string TRegistryHit::GetHintText() const {
  // Lines break with CR LF.
  std::string text = "Registry Entry:\r\n\r\n   Key Name:   " + platform::RootKeyName(RootKey) +
                     '\\' + KeyPath;
  if (IsValueHit()) text += "\r\n   Value Name: " + NameOrDefault(ValueName);
  if (Shape == TRegistryShape::rsValueData) text += "\r\n   Data: " + DataText;
  return text;
}

std::string TRegistryHit::GetLogText() const {
  std::string text = platform::RootKeyShortName(RootKey) + '\\' + KeyPath;
  if (IsValueHit()) text += ':' + NameOrDefault(ValueName);
  // Only the log text names the value's type.
  if (Shape == TRegistryShape::rsValueData) text += ':' + platform::RegTypeName(ValueType) + ':' + DataText;
  return text;
}

}  // namespace qm::scanners

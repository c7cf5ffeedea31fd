#pragma once

#include <cstdint>
#include <string>

#include "core/data_hit.h"
#include "platform/os/registry.h"
#include "scanners/registry/registry_shape.h"

// A registry key (hit kind 2) or value (kind 3) found by a registry
// definition or by the Winsock catalogue check.
namespace qm::scanners {

// Marks the hit of a Winsock catalogue entry.
struct TLspEntryTag {};
inline constexpr TLspEntryTag kLspEntry{};

class TRegistryHit : public core::TDataHit {
 public:
  // A key.
  TRegistryHit(const core::TDbRecord* record, std::string keyPath, os::HKEY rootKey);
  // A Winsock catalogue entry (a key); its removal backs up the whole catalogue.
  TRegistryHit(const core::TDbRecord* record, std::string keyPath, os::HKEY rootKey, TLspEntryTag);
  // A value; an empty name is the default value.
  TRegistryHit(const core::TDbRecord* record, std::string valueName, std::string keyPath,
               os::HKEY rootKey);
  // A value whose data matched.
  TRegistryHit(const core::TDbRecord* record, std::uint32_t valueType, std::string dataText,
               std::string valueName, std::string keyPath, os::HKEY rootKey);

  bool IsValueHit() const { return Shape != TRegistryShape::rsKey; }

  // Record Id, "|", long root name, "\", KeyPath; a value adds "\" + ValueName.
  std::string GetIdentityKey() const override;
  // Shape, root, path and value name (exact case): another registry hit
  // with the same ones is the same hit.
  std::string GetSameHitKey() const override;
  // "Registry Key" or "Registry Value".
  std::string GetKindCaption() const override;
  // Long root name, "\", KeyPath; a value adds ":" + its name (or
  // "(Default)"), a matched value ":" + DataText.
  std::string GetDescription() const override;
  // "Registry Entry:" with the key, the value name and the data on lines of
  // their own.
  std::string GetHintText() const override;
  // For the removal's messages: short root name, "\", KeyPath; a value adds
  // ":" + its name (or "(Default)"), a matched value ":" + type name + ":" +
  // DataText.
  std::string GetLogText() const;

  TRegistryShape Shape;  // rsKey, rsValue or rsValueData
  os::HKEY RootKey;
  // The key's path as the search opened it, and the value's own name (empty
  // for the default value): what the removal deletes.
  std::string KeyPath;
  std::string ValueName;
  std::string DataText;        // the data as text, for a matched value
  std::uint32_t ValueType = 0;  // for a matched value
  bool IsLspEntry = false;
};

}  // namespace qm::scanners

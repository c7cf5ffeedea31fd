#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/registry.h"

// A registry key held in memory with its values and subkeys, to be written
// back elsewhere or later: the Winsock catalogue's backup and its repair
// rebuild keys from such copies. Names beyond the code page travel in the
// transport form and data is kept byte for byte, so a copy written back
// equals the original.
namespace qm::scanners {

class TRegistryValue {
 public:
  // Sets the value in the open key with its name, type and bytes. On failure
  // logs "Restore Value: cannot create value " with the key and the reason,
  // and answers false.
  bool WriteToKey(os::HKEY key) const;

  std::string Name;  // empty for the default value
  std::uint32_t DataType = 0;
  std::vector<std::uint8_t> Data;
};

class TRegistryTree {
 public:
  explicit TRegistryTree(std::string name) : Name(std::move(name)) {}

  // Reads every value and, recursively, every subkey of the open key. A
  // value or subkey that cannot be enumerated, or a subkey that does not open
  // with full access, is left out. False when the key cannot be queried.
  bool LoadFromKey(os::HKEY key);
  // Writes every value into the open key and creates every subkey below it,
  // recursively. Failures are logged; false when a subkey could not be created.
  bool SaveToKey(os::HKEY key) const;

  std::string Name;  // the key's own name
  std::vector<TRegistryValue> Values;
  std::vector<std::unique_ptr<TRegistryTree>> SubKeys;

 private:
  bool Load(os::HKEY key, int depth);
};

}  // namespace qm::scanners

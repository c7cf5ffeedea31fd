#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/registry.h"
#include "platform/os/registry_key.h"

// Whole values and name lists read through the 16-bit registry calls.
namespace qm::qmreg {

// An open key, closed when the object goes away.
class OpenKey {
 public:
  // Opens (or, with create, creates) root\path; answers the Win32 error.
  std::uint32_t Open(os::HKEY root, std::u16string_view path, os::REGSAM access);
  std::uint32_t Create(os::HKEY root, std::u16string_view path, os::REGSAM access);
  os::HKEY Handle() const { return key_.Get(); }

 private:
  os::RegKeyCloser key_;
};

struct RegValue {
  std::u16string Name;  // empty: the default value
  std::uint32_t Type = 0;
  std::vector<std::uint8_t> Data;
};

std::uint32_t QueryValue(os::HKEY key, std::u16string_view name, RegValue& value);
// Every value of the key, in the registry's order.
std::uint32_t ListValues(os::HKEY key, std::vector<RegValue>& values);
// The names of the key's subkeys, in the registry's order.
std::uint32_t ListSubkeys(os::HKEY key, std::vector<std::u16string>& names);

}  // namespace qm::qmreg

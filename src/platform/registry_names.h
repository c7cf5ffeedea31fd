#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/registry.h"

// Names of the predefined root keys and of value types, and registry paths
// written as "ROOT\key path".
namespace qm::platform {

// "HKEY_CLASSES_ROOT" ... "HKEY_DYN_DATA"; any other handle "0x" + eight
// upper-case hexadecimal digits.
std::string RootKeyName(os::HKEY root);
// "HKCR", "HKCU", "HKLM", "HKUS", "HKPD", "HKCC", "HKDD"; others as above.
std::string RootKeyShortName(os::HKEY root);
// The root a long or short name stands for (a-z compared without regard to
// case), 0 for any other name. "HKUS" is not a name here.
os::HKEY RootKeyFromName(std::string_view name);

struct RegistryPath {
  os::HKEY Root = 0;
  std::string KeyPath;
};
// "HKLM\Software\x" → (HKEY_LOCAL_MACHINE, "Software\x"), with escaped bars
// and backslashes of the key path unescaped. No backslash: root 0 and the
// whole text as key path.
RegistryPath ParseRegistryPath(std::string_view text);

// "REG_NONE" ... "REG_RESOURCE_LIST" for 0..8, else "(0x" + hex + ")".
std::string RegTypeName(std::uint32_t type);

}  // namespace qm::platform

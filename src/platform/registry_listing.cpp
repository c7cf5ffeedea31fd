/*
 * Lists a key's subkey or value names through a wildcard mask, and answers whether a value's type
 * can be read or a key can be opened. Each listing reads the key's counts first, then enumerates
 * that many indexes. No names at all gives no list, but names that all miss the mask give an empty
 * one.
 */
#include "platform/registry_listing.h"

#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"
#include "platform/text_matching.h"

namespace qm::platform {

std::optional<std::vector<std::string>> ListSubkeys(os::HKEY key, std::string_view mask) {
  os::RegKeyInfo info;
  // The counts come from the 16-bit query even for the 8-bit listings; a failed query and an empty
  // key both give no list.
  if (os::RegQueryInfoKeyW(key, &info) != os::ERROR_SUCCESS) return std::nullopt;
  if (info.SubKeys == 0 || info.MaxSubKeyLen == 0) return std::nullopt;
  std::vector<std::string> names;
  for (std::uint32_t index = 0; index < info.SubKeys; ++index) {
    std::string name;
    // An index that fails to enumerate is skipped, so the loop still runs to the counted end.
    if (os::RegEnumKeyExA(key, index, &name) != os::ERROR_SUCCESS) continue;
    if (WildcardMatch(mask, name)) names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::vector<std::string>> ListValueNames(os::HKEY key, std::string_view mask) {
  os::RegKeyInfo info;
  if (os::RegQueryInfoKeyW(key, &info) != os::ERROR_SUCCESS) return std::nullopt;
  if (info.Values == 0 || info.MaxValueNameLen == 0) return std::nullopt;
  std::vector<std::string> names;
  for (std::uint32_t index = 0; index < info.Values; ++index) {
    std::string name;
    if (os::RegEnumValueA(key, index, &name, nullptr, nullptr, nullptr) != os::ERROR_SUCCESS) {
      continue;
    }
    if (WildcardMatch(mask, name)) names.push_back(std::move(name));
  }
  return names;
}

std::optional<TWideStringList> ListValueNamesW(os::HKEY key, std::u16string_view mask) {
  os::RegKeyInfo info;
  if (os::RegQueryInfoKeyW(key, &info) != os::ERROR_SUCCESS) return std::nullopt;
  if (info.Values == 0 || info.MaxValueNameLen == 0) return std::nullopt;
  TWideStringList names;
  for (std::uint32_t index = 0; index < info.Values; ++index) {
    std::u16string name;
    if (os::RegEnumValueW(key, index, &name, nullptr, nullptr, nullptr) != os::ERROR_SUCCESS) {
      continue;
    }
    if (WildcardMatchW(mask, name)) names.Add(std::move(name));
  }
  return names;
}

// A failed query also gives 0, so a caller cannot tell it from a value of type 0.
std::uint32_t GetRegValueType(os::HKEY key, std::string_view name) {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (os::RegQueryValueExA(key, name, &type, nullptr, &size) != os::ERROR_SUCCESS) return 0;
  return type;
}

bool RegKeyExists(os::HKEY root, std::string_view path) {
  // The closer shuts the opened key when the function returns, so the check leaves nothing open.
  os::RegKeyCloser key;
  return os::RegOpenKeyExA(root, path, os::KEY_READ, key.Receive()) == os::ERROR_SUCCESS;
}

}  // namespace qm::platform

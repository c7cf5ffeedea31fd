#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/registry.h"
#include "platform/wide_string_list.h"

// Listings of a key's subkeys and values, filtered by a wildcard mask, and
// small existence and type queries.
namespace qm::platform {

// The names (in enumeration order) that match `mask` (WildcardMatch); none
// when the key has no subkeys (values) or its longest name is empty. A name
// that cannot be enumerated is skipped.
std::optional<std::vector<std::string>> ListSubkeys(os::HKEY key, std::string_view mask);
std::optional<std::vector<std::string>> ListValueNames(os::HKEY key, std::string_view mask);
// The same through the 16-bit calls and WildcardMatchW.
std::optional<TWideStringList> ListValueNamesW(os::HKEY key, std::u16string_view mask);

// The value's type, 0 when it cannot be queried.
std::uint32_t GetRegValueType(os::HKEY key, std::string_view name);

// True when root\path can be opened for reading.
bool RegKeyExists(os::HKEY root, std::string_view path);

}  // namespace qm::platform

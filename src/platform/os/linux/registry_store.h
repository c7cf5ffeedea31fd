#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/registry.h"

// The registry of the machine root: the hive files, the open key handles,
// the keys tests deny, and the pending change notifications. One lock guards
// all of it; everything is dropped when the machine root changes. The Reg*
// calls check and convert their arguments and come here with UTF-16 names.
namespace qm::os::store {

// A value as the Reg* calls hand it out. Size is always set; Data only when
// asked for.
struct ValueCopy {
  std::u16string Name;
  std::uint32_t Type = 0;
  std::uint32_t Size = 0;
  std::vector<std::uint8_t> Data;
};

std::uint32_t OpenKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result);
std::uint32_t CreateKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result,
                        std::uint32_t* disposition);
std::uint32_t CloseKey(HKEY key);
std::uint32_t QueryInfo(HKEY key, RegKeyInfo& info);
std::uint32_t EnumKey(HKEY key, std::uint32_t index, std::u16string& name);
std::uint32_t EnumValue(HKEY key, std::uint32_t index, ValueCopy& value, bool withData);
std::uint32_t QueryValue(HKEY key, std::u16string_view name, ValueCopy& value, bool withData);
std::uint32_t SetValue(HKEY key, std::u16string_view name, std::uint32_t type,
                       std::span<const std::uint8_t> data);
std::uint32_t DeleteValue(HKEY key, std::u16string_view name);
std::uint32_t DeleteKey(HKEY key, std::u16string_view subKey);
std::uint32_t Notify(HKEY key, bool watchSubtree, std::uint32_t filter, Event* event);
std::size_t PendingNotifications();

void SetKeyDenied(HKEY root, std::u16string_view path, bool denied);
void Reset();

// The SID of the machine's user, the one HKEY_USERS maps to user.reg.
std::u16string UserSid();

}  // namespace qm::os::store

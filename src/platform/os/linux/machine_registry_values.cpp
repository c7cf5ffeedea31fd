/*
 * Reads, writes and deletes registry values as UTF-16 units, from an open key or under
 * HKEY_LOCAL_MACHINE. ReadValueUnits asks the size and then reads, retrying when the value grows
 * in between. ReadStringValue and ReadMachineValueUnits build on it. Each key opened here is held
 * in a RegKeyCloser for the call, and every function answers a Win32 error code.
 */
#include "platform/os/linux/machine_registry_values.h"

#include <algorithm>
#include <vector>

#include "platform/base/utf16_bytes.h"
#include "platform/os/environment.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// A value may change between asking its size and reading it (another
// process writes the hive): a few attempts, then give up.
constexpr int kReadAttempts = 4;

// The value's data as UTF-16 code units and its type.
std::uint32_t ReadValueUnits(HKEY key, std::u16string_view name, std::u16string& units,
                             std::uint32_t& type) {
  units.clear();
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::uint32_t size = 0;
    // A null data pointer asks only for the size.
    std::uint32_t rc = RegQueryValueExW(key, name, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::uint8_t> data(size);
    rc = RegQueryValueExW(key, name, &type, data.data(), &size);
    // The value grew after its size was asked, so the next attempt asks again.
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return rc;
    // The smaller of the reported size and the buffer's size is decoded, so a reported size never
    // reads past data.
    units = platform::Utf16FromLeBytes(data.data(), std::min<std::size_t>(size, data.size()));
    return ERROR_SUCCESS;
  }
  // Reached only after every attempt met a grown value.
  return ERROR_MORE_DATA;
}

}  // namespace

std::uint32_t ReadStringValue(HKEY key, std::u16string_view name, std::u16string& text) {
  std::uint32_t type = 0;
  const std::uint32_t rc = ReadValueUnits(key, name, text, type);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    text.clear();
    return ERROR_INVALID_DATA;
  }
  // Cuts at the first zero unit. find gives npos when there is none, and min then keeps the whole
  // text.
  text.resize(std::min(text.size(), text.find(u'\0')));
  // Expanded after the cut, so anything past the terminator is never expanded.
  if (type == REG_EXPAND_SZ) text = ExpandEnvironmentStringsW(text);
  return ERROR_SUCCESS;
}

std::uint32_t ReadMachineValueUnits(std::u16string_view keyPath, std::u16string_view name,
                                    std::u16string& units) {
  units.clear();
  RegKeyCloser key;
  if (const std::uint32_t rc =
          RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, KEY_QUERY_VALUE, key.Receive());
      rc != ERROR_SUCCESS) {
    return rc;
  }
  std::uint32_t type = 0;
  return ReadValueUnits(key.Get(), name, units, type);
}

std::uint32_t WriteMachineMultiString(std::u16string_view keyPath, std::u16string_view name,
                                      std::u16string_view units) {
  RegKeyCloser key;
  if (const std::uint32_t rc =
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, KEY_SET_VALUE, key.Receive());
      rc != ERROR_SUCCESS) {
    return rc;
  }
  // The units become little-endian bytes, stored as REG_MULTI_SZ with their byte length.
  const std::vector<std::uint8_t> data = platform::Utf16LeBytes(units, false);
  return RegSetValueExW(key.Get(), name, REG_MULTI_SZ, data.data(),
                        static_cast<std::uint32_t>(data.size()));
}

std::uint32_t DeleteMachineValue(std::u16string_view keyPath, std::u16string_view name) {
  RegKeyCloser key;
  std::uint32_t rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, KEY_SET_VALUE, key.Receive());
  if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(key.Get(), name);
  // A missing key or value counts as deleted, so deleting twice succeeds.
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace qm::os

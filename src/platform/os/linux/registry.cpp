/*
 * Implements the Win32 registry calls on top of the store functions, which do the key and value
 * work. The 16-bit (W) calls check their arguments and forward to the store. The ANSI (A) calls
 * convert names through the system code page. For the string types, they also convert data between
 * ANSI and UTF-16LE. Data leaves through DeliverData, which applies the Win32 rules for a caller's
 * buffer and its size. The last three functions forward straight to the store for setting keys
 * denied, counting pending notifications and resetting.
 */
#include "platform/os/registry.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/utf16_bytes.h"
#include "platform/os/linux/registry_store.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

using platform::AnsiToWide;
using platform::WideToAnsi;

// Only these types carry text that the A calls convert; every other type passes through as raw
// bytes.
bool IsStringType(std::uint32_t type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Hands out a value's data by the Win32 buffer rules: with no buffer only the
// size; a buffer too small gets nothing and learns the size needed.
std::uint32_t DeliverData(std::uint32_t valueType, std::span<const std::uint8_t> bytes,
                          std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) {
  // The type is reported in every outcome, including ERROR_MORE_DATA.
  if (type != nullptr) *type = valueType;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (data == nullptr) {
    if (dataSize != nullptr) *dataSize = size;
    return ERROR_SUCCESS;
  }
  // A buffer without a size to say how large it is cannot be filled.
  if (dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  // For example, a 10-byte value with *dataSize of 8 sets *dataSize to 10 and returns
  // ERROR_MORE_DATA, leaving the buffer untouched.
  if (*dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  // An empty span may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (size != 0) std::memcpy(data, bytes.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

// UTF-16LE string data as the system code page; an odd last byte is dropped.
std::vector<std::uint8_t> StringDataToAnsi(const std::vector<std::uint8_t>& bytes) {
  // The byte count changes with the conversion: the 6 bytes of u"abc" become the 3 bytes of "abc".
  const std::string ansi = WideToAnsi(platform::Utf16FromLeBytes(bytes.data(), bytes.size()));
  return std::vector<std::uint8_t>(ansi.begin(), ansi.end());
}

// Exactly size bytes are taken, so zero bytes inside the data are converted too.
std::vector<std::uint8_t> AnsiDataToString(const std::uint8_t* data, std::uint32_t size) {
  return platform::Utf16LeBytes(
      AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), size)), false);
}

// The 16-bit calls fetch no data when no buffer is given; the size is known
// all the same.
std::uint32_t DeliverWide(const store::ValueCopy& value, std::uint32_t* type, std::uint8_t* data,
                          std::uint32_t* dataSize) {
  // Without a buffer the store was asked not to copy the data, so the size comes from value.Size
  // rather than from value.Data.
  if (data == nullptr) {
    if (type != nullptr) *type = value.Type;
    if (dataSize != nullptr) *dataSize = value.Size;
    return ERROR_SUCCESS;
  }
  // With a buffer the data was fetched, so DeliverData measures value.Data itself.
  return DeliverData(value.Type, value.Data, type, data, dataSize);
}

std::uint32_t DeliverAnsi(store::ValueCopy& value, std::uint32_t* type, std::uint8_t* data,
                          std::uint32_t* dataSize) {
  // The value is converted in place, so the size reported or compared is the ANSI byte count. This
  // needs the data to have been fetched.
  if (IsStringType(value.Type)) value.Data = StringDataToAnsi(value.Data);
  return DeliverData(value.Type, value.Data, type, data, dataSize);
}

}  // namespace

std::uint32_t RegOpenKeyExW(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  return store::OpenKey(key, subKey, access, result);
}

std::uint32_t RegOpenKeyExA(HKEY key, std::string_view subKey, REGSAM access, HKEY* result) {
  return RegOpenKeyExW(key, AnsiToWide(subKey), access, result);
}

std::uint32_t RegCreateKeyExW(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result,
                              std::uint32_t* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  return store::CreateKey(key, subKey, access, result, disposition);
}

std::uint32_t RegCreateKeyExA(HKEY key, std::string_view subKey, REGSAM access, HKEY* result,
                              std::uint32_t* disposition) {
  return RegCreateKeyExW(key, AnsiToWide(subKey), access, result, disposition);
}

std::uint32_t RegCloseKey(HKEY key) {
  return store::CloseKey(key);
}

std::uint32_t RegQueryInfoKeyW(HKEY key, RegKeyInfo* info) {
  if (info == nullptr) return ERROR_INVALID_PARAMETER;
  return store::QueryInfo(key, *info);
}

// The name is written only on success, and a null name still lets the caller probe whether the
// index exists.
std::uint32_t RegEnumKeyExW(HKEY key, std::uint32_t index, std::u16string* name) {
  std::u16string found;
  const std::uint32_t status = store::EnumKey(key, index, found);
  if (status == ERROR_SUCCESS && name != nullptr) *name = std::move(found);
  return status;
}

std::uint32_t RegEnumKeyExA(HKEY key, std::uint32_t index, std::string* name) {
  std::u16string found;
  const std::uint32_t status = store::EnumKey(key, index, found);
  if (status == ERROR_SUCCESS && name != nullptr) *name = WideToAnsi(found);
  return status;
}

std::uint32_t RegEnumValueW(HKEY key, std::uint32_t index, std::u16string* name,
                            std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) {
  store::ValueCopy value;
  // The store copies the value's data only when there is a buffer to receive it.
  const std::uint32_t status = store::EnumValue(key, index, value, data != nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (name != nullptr) *name = std::move(value.Name);
  return DeliverWide(value, type, data, dataSize);
}

std::uint32_t RegEnumValueA(HKEY key, std::uint32_t index, std::string* name, std::uint32_t* type,
                            std::uint8_t* data, std::uint32_t* dataSize) {
  store::ValueCopy value;
  // A size request alone also needs the data, because the ANSI size is known only after converting
  // it.
  const bool wantData = data != nullptr || dataSize != nullptr;
  const std::uint32_t status = store::EnumValue(key, index, value, wantData);
  if (status != ERROR_SUCCESS) return status;
  if (name != nullptr) *name = WideToAnsi(value.Name);
  // With neither a buffer nor a size, only the name and type are reported.
  if (!wantData) {
    if (type != nullptr) *type = value.Type;
    return ERROR_SUCCESS;
  }
  return DeliverAnsi(value, type, data, dataSize);
}

std::uint32_t RegQueryValueExW(HKEY key, std::u16string_view name, std::uint32_t* type,
                               std::uint8_t* data, std::uint32_t* dataSize) {
  // An overlong name is rejected before the store is consulted.
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  store::ValueCopy value;
  const std::uint32_t status = store::QueryValue(key, name, value, data != nullptr);
  if (status != ERROR_SUCCESS) return status;
  return DeliverWide(value, type, data, dataSize);
}

std::uint32_t RegQueryValueExA(HKEY key, std::string_view name, std::uint32_t* type,
                               std::uint8_t* data, std::uint32_t* dataSize) {
  const std::u16string wideName = AnsiToWide(name);
  // The limit is checked after conversion, in UTF-16 units, as the W call counts them.
  if (wideName.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  store::ValueCopy value;
  // The size of converted text is known only after converting it.
  const std::uint32_t status = store::QueryValue(key, wideName, value, true);
  if (status != ERROR_SUCCESS) return status;
  return DeliverAnsi(value, type, data, dataSize);
}

std::uint32_t RegSetValueExW(HKEY key, std::u16string_view name, std::uint32_t type,
                             const std::uint8_t* data, std::uint32_t dataSize) {
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  // A null buffer is accepted only with a zero size, and then stores an empty value.
  if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
  return store::SetValue(key, name, type,
                         std::span<const std::uint8_t>(data, data == nullptr ? 0 : dataSize));
}

std::uint32_t RegSetValueExA(HKEY key, std::string_view name, std::uint32_t type,
                             const std::uint8_t* data, std::uint32_t dataSize) {
  if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
  // Non-string data, or a null buffer, goes through byte for byte; only the name is converted.
  if (!IsStringType(type) || data == nullptr) {
    return RegSetValueExW(key, AnsiToWide(name), type, data, dataSize);
  }
  // The stored size is the converted byte count: 3 ANSI bytes "abc" become 6 bytes.
  const std::vector<std::uint8_t> wide = AnsiDataToString(data, dataSize);
  return RegSetValueExW(key, AnsiToWide(name), type, wide.data(),
                        static_cast<std::uint32_t>(wide.size()));
}

std::uint32_t RegDeleteValueW(HKEY key, std::u16string_view name) {
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return store::DeleteValue(key, name);
}

std::uint32_t RegDeleteValueA(HKEY key, std::string_view name) {
  return RegDeleteValueW(key, AnsiToWide(name));
}

std::uint32_t RegDeleteKeyW(HKEY key, std::u16string_view subKey) {
  return store::DeleteKey(key, subKey);
}

std::uint32_t RegDeleteKeyA(HKEY key, std::string_view subKey) {
  return RegDeleteKeyW(key, AnsiToWide(subKey));
}

std::uint32_t RegNotifyChangeKeyValue(HKEY key, bool watchSubtree, std::uint32_t filter,
                                      Event* event, bool asynchronous) {
  // Only asynchronous notification with an event is supported; a synchronous wait is rejected.
  if (!asynchronous || event == nullptr) return ERROR_INVALID_PARAMETER;
  return store::Notify(key, watchSubtree, filter, event);
}

void SetRegistryKeyDenied(HKEY root, std::u16string_view path, bool denied) {
  store::SetKeyDenied(root, path, denied);
}

std::size_t PendingRegistryNotifications() {
  return store::PendingNotifications();
}

void ResetRegistry() {
  store::Reset();
}

}  // namespace qm::os

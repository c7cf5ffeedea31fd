#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Windows registry, with the semantics of the Win32 registry calls the
// program uses. Every call answers a Win32 error number (ERROR_SUCCESS on
// success) and does not touch the thread's last error; callers that keep one
// set it themselves.
//
// Names are compared without regard to case and keep their first spelling.
// Key paths are relative to the key handle given and use "\" between names;
// an empty path means the key itself. The 8-bit calls (suffix A) convert
// names and string data through the system code page, as Windows does.
namespace qm::os {

class Event;

// A key handle: one of the predefined roots below, or a handle returned by
// RegOpenKeyEx/RegCreateKeyEx, valid until RegCloseKey. 0 is never a key.
using HKEY = std::uint32_t;
using REGSAM = std::uint32_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM WRITE_DAC = 0x00040000;
inline constexpr REGSAM WRITE_OWNER = 0x00080000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Value types.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t REG_LINK = 6;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_RESOURCE_LIST = 8;
inline constexpr std::uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr std::uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr std::uint32_t REG_QWORD = 11;

// RegCreateKeyEx dispositions.
inline constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

// RegNotifyChangeKeyValue filters.
inline constexpr std::uint32_t REG_NOTIFY_CHANGE_NAME = 0x1;
inline constexpr std::uint32_t REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
inline constexpr std::uint32_t REG_NOTIFY_CHANGE_LAST_SET = 0x4;
inline constexpr std::uint32_t REG_NOTIFY_CHANGE_SECURITY = 0x8;

// Longest key name and value name, in 16-bit characters, as on Windows.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;

// What RegQueryInfoKey reports. Lengths count 16-bit characters without a
// terminating zero; MaxValueLen counts bytes.
struct RegKeyInfo {
  std::uint32_t SubKeys = 0;
  std::uint32_t MaxSubKeyLen = 0;
  std::uint32_t MaxClassLen = 0;
  std::uint32_t Values = 0;
  std::uint32_t MaxValueNameLen = 0;
  std::uint32_t MaxValueLen = 0;
  std::uint64_t LastWriteTime = 0;  // FILETIME: 100 ns steps since 1601-01-01 UTC
};

// Opens an existing key. As on Windows, a missing key anywhere on the path
// answers ERROR_FILE_NOT_FOUND; ERROR_ACCESS_DENIED when the key denies the
// access asked for; ERROR_INVALID_HANDLE for a closed or unknown handle;
// ERROR_KEY_DELETED when `key` was deleted since it was opened. Link keys
// are followed (up to 16 levels).
std::uint32_t RegOpenKeyExW(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result);
std::uint32_t RegOpenKeyExA(HKEY key, std::string_view subKey, REGSAM access, HKEY* result);

// Opens the key, creating it and every missing key on the way.
// *disposition (when given) tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
std::uint32_t RegCreateKeyExW(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result,
                              std::uint32_t* disposition = nullptr);
std::uint32_t RegCreateKeyExA(HKEY key, std::string_view subKey, REGSAM access, HKEY* result,
                              std::uint32_t* disposition = nullptr);

// Closing a predefined root succeeds and does nothing.
std::uint32_t RegCloseKey(HKEY key);

std::uint32_t RegQueryInfoKeyW(HKEY key, RegKeyInfo* info);

// The name of subkey number `index`, in the key's stable order (names sorted
// without regard to case). ERROR_NO_MORE_ITEMS past the last one.
std::uint32_t RegEnumKeyExW(HKEY key, std::uint32_t index, std::u16string* name);
std::uint32_t RegEnumKeyExA(HKEY key, std::uint32_t index, std::string* name);

// Value number `index` (same order rules); type, data and dataSize as for
// RegQueryValueEx, each optional (nullptr).
std::uint32_t RegEnumValueW(HKEY key, std::uint32_t index, std::u16string* name,
                            std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize);
std::uint32_t RegEnumValueA(HKEY key, std::uint32_t index, std::string* name,
                            std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize);

// A value's type and data; an empty name is the default value.
// With data == nullptr only *dataSize (the size needed) and *type are set.
// When *dataSize is smaller than the data: ERROR_MORE_DATA, *dataSize set to
// the size needed, nothing copied. ERROR_FILE_NOT_FOUND when there is no
// such value. The A form answers string types in the system code page.
std::uint32_t RegQueryValueExW(HKEY key, std::u16string_view name, std::uint32_t* type,
                               std::uint8_t* data, std::uint32_t* dataSize);
std::uint32_t RegQueryValueExA(HKEY key, std::string_view name, std::uint32_t* type,
                               std::uint8_t* data, std::uint32_t* dataSize);

// Creates or replaces a value. The A form converts the data of REG_SZ,
// REG_EXPAND_SZ and REG_MULTI_SZ from the system code page to UTF-16.
std::uint32_t RegSetValueExW(HKEY key, std::u16string_view name, std::uint32_t type,
                             const std::uint8_t* data, std::uint32_t dataSize);
std::uint32_t RegSetValueExA(HKEY key, std::string_view name, std::uint32_t type,
                             const std::uint8_t* data, std::uint32_t dataSize);

std::uint32_t RegDeleteValueW(HKEY key, std::u16string_view name);
std::uint32_t RegDeleteValueA(HKEY key, std::string_view name);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, as on
// Windows). The subkey path must not be empty.
std::uint32_t RegDeleteKeyW(HKEY key, std::u16string_view subKey);
std::uint32_t RegDeleteKeyA(HKEY key, std::string_view subKey);

// Signals `event` once, at the next change of the kinds in `filter` to the
// key (and, with watchSubtree, to any key below it), made by this process or
// by another one. One-shot: register again after each signal. Only the
// asynchronous form exists (asynchronous false: ERROR_INVALID_PARAMETER).
std::uint32_t RegNotifyChangeKeyValue(HKEY key, bool watchSubtree, std::uint32_t filter,
                                      Event* event, bool asynchronous);

}  // namespace qm::os

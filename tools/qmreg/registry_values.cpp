/*
 * Reads whole registry values and lists a key's values and subkey names through the os registry
 * wrappers, and opens or creates keys whose handle OpenKey keeps in a closer. A value is read in
 * two calls: one asks its size, the buffer is sized to match, and a second call reads into it. If
 * the value grew in between, the pair repeats, at most kReadAttempts times. The listing functions
 * walk indexes from 0 until ERROR_NO_MORE_ITEMS, which they turn into success. Any other error
 * ends the walk, and the entries gathered so far stay in the output vector.
 */
#include "tools/qmreg/registry_values.h"

#include "platform/os/win32_errors.h"

namespace qm::qmreg {
namespace {

// A value that grows between asking its size and reading it is read again;
// this bounds the retries against a registry that keeps changing.
constexpr int kReadAttempts = 8;

}  // namespace

std::uint32_t OpenKey::Open(os::HKEY root, std::u16string_view path, os::REGSAM access) {
  return os::RegOpenKeyExW(root, path, access, key_.Receive());
}

std::uint32_t OpenKey::Create(os::HKEY root, std::u16string_view path, os::REGSAM access) {
  return os::RegCreateKeyExW(root, path, access, key_.Receive());
}

std::uint32_t QueryValue(os::HKEY key, std::u16string_view name, RegValue& value) {
  value.Name = name;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::uint32_t size = 0;
    std::uint32_t result = os::RegQueryValueExW(key, name, &value.Type, nullptr, &size);
    if (result != os::ERROR_SUCCESS) return result;
    value.Data.resize(size);
    result = os::RegQueryValueExW(key, name, &value.Type, value.Data.data(), &size);
    // The value grew after its size was asked, so the size is asked again; after kReadAttempts
    // such rounds ERROR_MORE_DATA is returned.
    if (result == os::ERROR_MORE_DATA) continue;
    // size now holds the bytes actually written, which can be fewer than asked if the value
    // shrank, so the buffer is trimmed to it.
    if (result == os::ERROR_SUCCESS) value.Data.resize(size);
    return result;
  }
  return os::ERROR_MORE_DATA;
}

std::uint32_t ListValues(os::HKEY key, std::vector<RegValue>& values) {
  values.clear();
  for (std::uint32_t index = 0;; ++index) {
    RegValue value;
    std::uint32_t result = os::ERROR_MORE_DATA;
    // result starts as ERROR_MORE_DATA so the pair runs at least once, and it repeats only while
    // the second read reports growth.
    for (int attempt = 0; attempt < kReadAttempts && result == os::ERROR_MORE_DATA; ++attempt) {
      std::uint32_t size = 0;
      result = os::RegEnumValueW(key, index, &value.Name, &value.Type, nullptr, &size);
      if (result != os::ERROR_SUCCESS) break;
      value.Data.resize(size);
      result = os::RegEnumValueW(key, index, &value.Name, &value.Type, value.Data.data(), &size);
      if (result == os::ERROR_SUCCESS) value.Data.resize(size);
    }
    if (result == os::ERROR_NO_MORE_ITEMS) return os::ERROR_SUCCESS;
    if (result != os::ERROR_SUCCESS) return result;
    values.push_back(std::move(value));
  }
}

std::uint32_t ListSubkeys(os::HKEY key, std::vector<std::u16string>& names) {
  names.clear();
  for (std::uint32_t index = 0;; ++index) {
    std::u16string name;
    const std::uint32_t result = os::RegEnumKeyExW(key, index, &name);
    if (result == os::ERROR_NO_MORE_ITEMS) return os::ERROR_SUCCESS;
    if (result != os::ERROR_SUCCESS) return result;
    names.push_back(std::move(name));
  }
}

}  // namespace qm::qmreg

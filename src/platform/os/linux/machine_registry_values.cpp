#include "platform/os/linux/machine_registry_values.h"

#include <algorithm>
#include <vector>

#include "platform/base/utf16_bytes.h"
#include "platform/os/environment.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// An open key, closed when the object goes away.
class MachineKey {
 public:
  MachineKey() = default;
  ~MachineKey() {
    if (key_ != 0) RegCloseKey(key_);
  }
  MachineKey(const MachineKey&) = delete;
  MachineKey& operator=(const MachineKey&) = delete;

  std::uint32_t Open(std::u16string_view path, REGSAM access) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, access, &key_);
  }
  std::uint32_t Create(std::u16string_view path, REGSAM access) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, access, &key_);
  }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = 0;
};

// A value may change between asking its size and reading it (another
// process writes the hive): a few attempts, then give up.
constexpr int kReadAttempts = 4;

// The value's data as UTF-16 code units and its type.
std::uint32_t ReadValueUnits(HKEY key, std::u16string_view name, std::u16string& units,
                             std::uint32_t& type) {
  units.clear();
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::uint32_t size = 0;
    std::uint32_t rc = RegQueryValueExW(key, name, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::uint8_t> data(size);
    rc = RegQueryValueExW(key, name, &type, data.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return rc;
    units = platform::Utf16FromLeBytes(data.data(), std::min<std::size_t>(size, data.size()));
    return ERROR_SUCCESS;
  }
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
  text.resize(std::min(text.size(), text.find(u'\0')));
  if (type == REG_EXPAND_SZ) text = ExpandEnvironmentStringsW(text);
  return ERROR_SUCCESS;
}

std::uint32_t ReadMachineValueUnits(std::u16string_view keyPath, std::u16string_view name,
                                    std::u16string& units) {
  units.clear();
  MachineKey key;
  if (const std::uint32_t rc = key.Open(keyPath, KEY_QUERY_VALUE); rc != ERROR_SUCCESS) return rc;
  std::uint32_t type = 0;
  return ReadValueUnits(key.Get(), name, units, type);
}

std::uint32_t WriteMachineMultiString(std::u16string_view keyPath, std::u16string_view name,
                                      std::u16string_view units) {
  MachineKey key;
  if (const std::uint32_t rc = key.Create(keyPath, KEY_SET_VALUE); rc != ERROR_SUCCESS) return rc;
  const std::vector<std::uint8_t> data = platform::Utf16LeBytes(units, false);
  return RegSetValueExW(key.Get(), name, REG_MULTI_SZ, data.data(),
                        static_cast<std::uint32_t>(data.size()));
}

std::uint32_t DeleteMachineValue(std::u16string_view keyPath, std::u16string_view name) {
  MachineKey key;
  std::uint32_t rc = key.Open(keyPath, KEY_SET_VALUE);
  if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(key.Get(), name);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace qm::os

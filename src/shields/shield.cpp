/*
 * Implements the shared, non-virtual parts of a registry value shield: the write error's message,
 * the constructor and the access to the value's key. Each operation opens the key anew through
 * OpenKey, and the RegKeyCloser closes it at the end of the call.
 */
#include "shields/shield.h"

#include <utility>

#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_names.h"

namespace qm::shields {

TShieldWriteError::TShieldWriteError(std::string_view valueName, std::uint32_t error)
    : std::runtime_error("Failed to set data for '" + std::string(valueName) +
                         "': " + os::SystemErrorText(error)),
      Error(error) {}

TRegisterValueShield::TRegisterValueShield(std::int32_t id, std::string keyPath,
                                           std::string valueName, std::string description,
                                           bool hasDefault, bool hasRecommended)
    : KeyPath(std::move(keyPath)),
      ValueName(std::move(valueName)),
      HasDefault(hasDefault),
      HasRecommended(hasRecommended) {
  // Id and Description belong to the TShield base, so they are assigned in the body rather than in
  // the initializer list.
  Id = id;
  Description = std::move(description);
}

os::RegKeyCloser TRegisterValueShield::OpenKey() const {
  const platform::RegistryPath path = platform::ParseRegistryPath(KeyPath);
  os::HKEY key = 0;
  if (os::RegOpenKeyExA(path.Root, path.KeyPath, os::KEY_ALL_ACCESS, &key) != os::ERROR_SUCCESS)
    return {};
  return os::RegKeyCloser(key);
}

bool TRegisterValueShield::ValueExists() const {
  const os::RegKeyCloser key = OpenKey();
  // A key that does not open counts as a missing value; the query passes no buffers, so it tests
  // only for presence.
  return key.IsOpen() && os::RegQueryValueExA(key.Get(), ValueName, nullptr, nullptr, nullptr) ==
                    os::ERROR_SUCCESS;
}

void TRegisterValueShield::DeleteValue() const {
  const os::RegKeyCloser key = OpenKey();
  if (!key.IsOpen()) return;
  const std::uint32_t status = os::RegDeleteValueA(key.Get(), ValueName);
  // A value that is already gone is not an error, so deleting it twice does not throw.
  if (status != os::ERROR_SUCCESS && status != os::ERROR_FILE_NOT_FOUND) {
    throw TShieldWriteError(ValueName, status);
  }
}

}  // namespace qm::shields

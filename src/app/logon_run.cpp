/*
 * Reads and sets the machine-wide Run registry value that starts the program at logon.
 * LogonRunExists only checks that the value is present. ApplyLogonRun either creates the key and
 * writes the program's path followed by "/h", or deletes the value. It returns the system's error
 * text on failure and an empty string on success.
 */
#include "app/logon_run.h"

#include <cstdint>

#include "platform/os/files.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/os/windows_keys.h"

namespace qm::app {
namespace {

constexpr std::u16string_view kValueName = u"Quellmark";

std::u16string RunKey() {
  return std::u16string(os::kWindowsKey) + u"\\Run";
}

std::string Failure(std::uint32_t code) {
  return os::SystemErrorText(code);
}

}  // namespace

bool LogonRunExists() {
  os::RegKeyCloser key;
  if (os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, RunKey(), os::KEY_READ, key.Receive()) !=
      os::ERROR_SUCCESS) {
    return false;
  }
  return os::RegQueryValueExW(key.Get(), kValueName, nullptr, nullptr, nullptr) ==
         os::ERROR_SUCCESS;
}

std::string ApplyLogonRun(bool on) {
  os::RegKeyCloser opened;
  std::uint32_t result = on ? os::RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, RunKey(),
                                                  os::KEY_ALL_ACCESS, opened.Receive())
                            : os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, RunKey(),
                                                os::KEY_ALL_ACCESS, opened.Receive());
  const os::HKEY key = opened.Get();
  // Turning off when there is no Run key counts as success, because there is no value to delete.
  if (result == os::ERROR_FILE_NOT_FOUND && !on) return {};  // no Run key, no value
  if (result != os::ERROR_SUCCESS) return Failure(result);
  if (on) {
    const std::u16string command = os::GetModuleFileNameW() + u" /h";
    // The byte size includes the terminating zero char16_t; for example, "C:\q.exe /h" (11 units)
    // stores 24 bytes.
    result = os::RegSetValueExW(
        key, kValueName, os::REG_SZ, reinterpret_cast<const std::uint8_t*>(command.c_str()),
        static_cast<std::uint32_t>((command.size() + 1) * sizeof(char16_t)));
  } else if (os::RegQueryValueExW(key, kValueName, nullptr, nullptr, nullptr) ==
             os::ERROR_SUCCESS) {
    result = os::RegDeleteValueW(key, kValueName);
  }
  return result == os::ERROR_SUCCESS ? std::string() : Failure(result);
}

}  // namespace qm::app

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/host/windows_paths.h"
#include "platform/os/registry_key.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"
#include "support/skeleton_machine_fixture.h"

// A fresh Windows XP machine for the shields, with the registry reached
// through 8-bit texts as the shields reach it.
namespace qm::test {

inline constexpr std::string_view kIeMain = "SOFTWARE\\Microsoft\\Internet Explorer\\Main";
inline constexpr std::string_view kUserIeMain =
    "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main";
inline constexpr std::string_view kMachineIeMain =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Main";
inline constexpr std::string_view kSkeletonSearchPage =
    "http://www.microsoft.com/isapi/redir.dll?prd=ie&ar=iesearch";

class ShieldsMachineTest : public SkeletonMachineTest {
 protected:
  // The Windows path of a file of the test's folder, as the program names
  // its own files.
  std::string InTemp(std::string_view name) const {
    return platform::WideToAnsi(os::HostPathToWindows(temp_ / name));
  }

  // A value of any type, the key created when missing.
  static void SetRaw(os::HKEY root, std::string_view path, std::string_view name,
                     std::uint32_t type, const std::vector<std::uint8_t>& data) {
    os::HKEY key = 0;
    ASSERT_EQ(os::RegCreateKeyExA(root, path, os::KEY_ALL_ACCESS, &key), os::ERROR_SUCCESS);
    const os::RegKeyCloser closer(key);
    ASSERT_EQ(os::RegSetValueExA(key, name, type, data.data(),
                                 static_cast<std::uint32_t>(data.size())),
              os::ERROR_SUCCESS);
  }
  static void SetExpandString(os::HKEY root, std::string_view path, std::string_view name,
                              std::string_view text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    SetRaw(root, path, name, os::REG_EXPAND_SZ, data);
  }

  struct TValue {
    bool Exists = false;
    std::uint32_t Type = 0;
    std::string Data;  // string types without their final zero; other types as bytes
  };
  static TValue Query(os::HKEY root, std::string_view path, std::string_view name) {
    TValue value;
    os::HKEY key = 0;
    if (os::RegOpenKeyExA(root, path, os::KEY_READ, &key) != os::ERROR_SUCCESS) return value;
    const os::RegKeyCloser closer(key);
    std::uint32_t size = 0;
    if (os::RegQueryValueExA(key, name, &value.Type, nullptr, &size) != os::ERROR_SUCCESS)
      return value;
    std::vector<std::uint8_t> data(size);
    os::RegQueryValueExA(key, name, &value.Type, data.data(), &size);
    value.Exists = true;
    value.Data.assign(data.begin(), data.begin() + size);
    if ((value.Type == os::REG_SZ || value.Type == os::REG_EXPAND_SZ) && !value.Data.empty() &&
        value.Data.back() == '\0') {
      value.Data.pop_back();
    }
    return value;
  }
  static bool KeyExists(os::HKEY root, std::string_view path) {
    os::HKEY key = 0;
    if (os::RegOpenKeyExA(root, path, os::KEY_READ, &key) != os::ERROR_SUCCESS) return false;
    os::RegCloseKey(key);
    return true;
  }

  // Writes to HKEY_CURRENT_USER fail from now on while reading goes on:
  // user.reg's write lock cannot be taken.
  void BreakUserHiveWrites() const {
    std::filesystem::remove(root_ / "user.reg.lock");
    ASSERT_TRUE(std::filesystem::create_directory(root_ / "user.reg.lock"));
  }
};

}  // namespace qm::test

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/machine_root.h"
#include "platform/host/machine_skeleton.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "platform/system_descriptions.h"
#include "support/temp_folder.h"

namespace qm::test {

// A freshly set-up Windows XP machine (registry included) in a temporary
// folder, with the system descriptions forgetting what they cached.
class SkeletonMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(os::CreateMachineSkeleton(root_, &error)) << error;
    os::ResetRegistry();
    os::SetMachineRoot(root_);
    platform::ResetSystemDescriptionsForTests();
  }
  void TearDown() override {
    platform::ResetSystemDescriptionsForTests();
    os::ResetRegistry();
    os::ResetMachineRoot();
  }

  // Host path of a path below drive C:, e.g. DriveC("logs/a.txt").
  std::filesystem::path DriveC(std::string_view relative) const {
    return root_ / "drive_c" / relative;
  }

  // Set a REG_SZ or a REG_DWORD value below root\path, creating the key.
  static void SetValue(os::HKEY root, std::string_view path, std::string_view name,
                       std::string_view text) {
    os::HKEY key = 0;
    ASSERT_EQ(os::RegCreateKeyExA(root, path, os::KEY_ALL_ACCESS, &key), os::ERROR_SUCCESS);
    const std::string data(text);
    EXPECT_EQ(os::RegSetValueExA(key, name, os::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(data.c_str()),
                                 static_cast<std::uint32_t>(data.size() + 1)),
              os::ERROR_SUCCESS);
    os::RegCloseKey(key);
  }
  static void SetDword(os::HKEY root, std::string_view path, std::string_view name,
                       std::uint32_t number) {
    os::HKEY key = 0;
    ASSERT_EQ(os::RegCreateKeyExA(root, path, os::KEY_ALL_ACCESS, &key), os::ERROR_SUCCESS);
    const std::uint8_t data[4] = {
        static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
        static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
    EXPECT_EQ(os::RegSetValueExA(key, name, os::REG_DWORD, data, 4), os::ERROR_SUCCESS);
    os::RegCloseKey(key);
  }
  // Removes a value when it exists.
  static void DeleteValue(os::HKEY root, std::string_view path, std::string_view name) {
    os::HKEY key = 0;
    if (os::RegOpenKeyExA(root, path, os::KEY_ALL_ACCESS, &key) != os::ERROR_SUCCESS) return;
    os::RegDeleteValueA(key, name);
    os::RegCloseKey(key);
  }

  TempFolder temp_;
  std::filesystem::path root_ = temp_ / "machine";
};

}  // namespace qm::test

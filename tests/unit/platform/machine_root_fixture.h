#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/machine_root.h"
#include "support/temp_folder.h"

namespace qm::test {

// A machine root in a temporary folder with drive C: (dosdevices/c: ->
// ../drive_c), made the machine of the OS layer for the test's duration.
class MachineRootFixture : public ::testing::Test {
 protected:
  MachineRootFixture() : root_(temp_.Path() / "root") {
    std::filesystem::create_directories(root_ / "dosdevices");
    std::filesystem::create_directories(root_ / "drive_c");
    AddDrive('c', "../drive_c");
  }
  void SetUp() override { os::SetMachineRoot(root_); }
  void TearDown() override { os::ResetMachineRoot(); }

  void AddDrive(char letter, const std::filesystem::path& target) const {
    std::filesystem::create_directory_symlink(target,
                                              root_ / "dosdevices" / std::string{letter, ':'});
  }
  // Both take paths relative to the machine root and answer the full path.
  std::filesystem::path MakeFile(std::string_view relative) const {
    return temp_.WriteFile((std::filesystem::path("root") / relative).string(), "data");
  }
  std::filesystem::path MakeFolder(std::string_view relative) const {
    std::filesystem::create_directories(root_ / relative);
    return root_ / relative;
  }

  TempFolder temp_;
  std::filesystem::path root_;
};

}  // namespace qm::test

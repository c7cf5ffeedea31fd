#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup_folder.h"
#include "core/database.h"
#include "core/ui_dispatcher.h"
#include "platform/base/log_sink.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "support/skeleton_machine_fixture.h"

namespace qm::test {

// A skeleton machine for a scanner's collection: its own settings (backups
// go to C:\backups), a scripted clock (backup folders are named
// 200506011234), the log's lines kept, and a loop on this thread that
// serves the worker's notifications.
class ScannerMachineTest : public SkeletonMachineTest {
 protected:
  void SetUp() override {
    SkeletonMachineTest::SetUp();
    core::SetUiDispatcher(&dispatcher_);
    SetLogSink([this](std::string_view line) {
      const std::lock_guard lock(logMutex_);
      logLines_.emplace_back(line);
    });
    std::filesystem::create_directories(DriveC("backups"));
    temp_.WriteFile("machine/drive_c/qmdata/qrm2.ini",
                    "[Advanced Features]\r\nBackupPath=C:\\backups\r\n");
    platform::SetDataFolder("C:\\qmdata");
    platform::ResetSettingsFileName();
    platform::SetClockForTests([] { return platform::LocalDateTime{2005, 6, 1, 12, 34, 56, 0}; });
    core::ResetBackupFolder();
  }

  // A subclass drops its collection and database first.
  void TearDown() override {
    core::SetUiDispatcher(nullptr);
    SetLogSink(nullptr);
    platform::SetClockForTests(nullptr);
    core::ResetBackupFolder();
    platform::ResetDataFolder();
    platform::ResetSettingsFileName();
    core::ResetPublishedDatabase();
    SkeletonMachineTest::TearDown();
  }

  std::vector<std::string> LogLines() {
    const std::lock_guard lock(logMutex_);
    return logLines_;
  }

  core::LoopDispatcher dispatcher_;
  std::mutex logMutex_;
  std::vector<std::string> logLines_;
};

}  // namespace qm::test

/*
 * Tests the INI-style settings store kept in the program's data folder. Each test gets a machine
 * root of its own with C:\Quellmark created in it, points the data folder there and clears the
 * cached settings file name, so reads and writes land in a host file the test can look at. The
 * tests cover how long the file name stays cached, defaults for missing keys or a missing file,
 * section and key names matched without regard to case while the file keeps its own spelling, and
 * which failed writes throw and which stay silent.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/data_folder.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

// The program's data folder is C:\Quellmark of a machine root of its own.
class SettingsStoreTest : public test::MachineRootFixture {
 protected:
  // The cached file name is cleared after the data folder is set because SettingsFileName works
  // out the name only once; without the reset a name from an earlier test would stay in use.
  void SetUp() override {
    MachineRootFixture::SetUp();
    dataFolder_ = MakeFolder("drive_c/Quellmark");
    platform::SetDataFolder("C:\\Quellmark\\");
    ResetSettingsFileName();
  }
  void TearDown() override {
    // Resetting in the reverse order of SetUp leaves the next test a default data folder and no
    // cached name.
    ResetSettingsFileName();
    platform::ResetDataFolder();
    MachineRootFixture::TearDown();
  }

  // The host path behind C:\Quellmark\qrm2.ini, for checking the file's exact bytes or that it was
  // never created.
  fs::path HostSettings() const { return dataFolder_ / "qrm2.ini"; }
  // The same file named relative to the temp folder, so a test can lay down raw bytes, CRLF line
  // ends included, before any store call.
  void WriteSettings(std::string_view bytes) const {
    temp_.WriteFile("root/drive_c/Quellmark/qrm2.ini", bytes);
  }

  fs::path dataFolder_;
};

TEST_F(SettingsStoreTest, FileNameIsInTheDataFolderAndFollowsItAfterReset) {
  EXPECT_EQ(SettingsFileName(), "C:\\Quellmark\\qrm2.ini");
  platform::SetDataFolder("D:\\Other");
  EXPECT_EQ(SettingsFileName(), "C:\\Quellmark\\qrm2.ini");  // computed once
  ResetSettingsFileName();
  EXPECT_EQ(SettingsFileName(), "D:\\Other\\qrm2.ini");
}

// A settings file that holds only some keys, with a capital "Left" as another
// program or a person may have written it.
TEST_F(SettingsStoreTest, MissingKeysReadAsTheirDefaults) {
  WriteSettings(
      "[Scan Options]\r\nReg=0\r\nFiles=1\r\n"
      "[Screen]\r\nLeft=40\r\n"
      "[Time Schedule]\r\nTime=not a number\r\n");
  struct Case {
    std::string_view Section;
    std::string_view Key;
    int32_t Default;
    int32_t Expected;
  };
  // A value that is present but not a number reads as 0, not as its default: Time with default
  // 7800 gives 0. A lookup of "left" finds the file's "Left".
  const Case cases[] = {
      {"Scan Options", "Reg", 1, 0},
      {"Scan Options", "Cookies", 1, 1},
      {"Screen", "left", 0, 40},
      {"Screen", "Top", 0, 0},
      {"Time Schedule", "Time", 7800, 0},
      {"Time Schedule", "TimeCheck", 1, 1},
      {"Advanced Features", "AutoUpdate", 1, 1},
      {"Exit Options", "ExitAction", 0, 0},
  };
  for (const Case& c : cases) {
    // Streaming the key names the failing case in the test output.
    EXPECT_EQ(ReadIniInteger(c.Section, c.Key, c.Default), c.Expected) << c.Key;
  }
  EXPECT_EQ(ReadIniString("Scan Record", "LastScanTime", "N/A"), "N/A");
  EXPECT_EQ(ReadIniString("Language", "LanguageFn", "English.ini"), "English.ini");
}

TEST_F(SettingsStoreTest, FreshInstallReadsDefaultsWithoutCreatingTheFile) {
  EXPECT_EQ(ReadIniInteger("Scan Options", "Hosts", 1), 1);
  EXPECT_EQ(ReadIniInteger("Time Schedule", "Time", 7800), 7800);
  EXPECT_EQ(ReadIniInteger("Scan Depth", "Scan Quick", 0), 0);
  EXPECT_EQ(ReadIniString("Scan Record", "LastScanTime", "N/A"), "N/A");
  EXPECT_FALSE(fs::exists(HostSettings()));
}

TEST_F(SettingsStoreTest, WritesReadBackAndKeepTheFilesSpelling) {
  WriteSettings("[Screen]\r\nLeft=40\r\n");
  // The write goes to the existing "Left" line and keeps that spelling. New keys go at the end of
  // their section, and new sections go at the end of the file, as the expected bytes show.
  WriteIniInteger("Screen", "left", -20);
  // The largest 32-bit value comes back unchanged.
  WriteIniInteger("Screen", "Top", 2147483647);
  WriteIniString("Scan Record", "LastScanTime", "2024-05-01 10:00");
  EXPECT_EQ(ReadIniInteger("Screen", "left", 0), -20);
  EXPECT_EQ(ReadIniInteger("Screen", "Top", 0), 2147483647);
  EXPECT_EQ(ReadIniString("Scan Record", "LastScanTime", "N/A"), "2024-05-01 10:00");
  EXPECT_EQ(test::ReadFileBytes(HostSettings()),
            "[Screen]\r\nLeft=-20\r\nTop=2147483647\r\n"
            "[Scan Record]\r\nLastScanTime=2024-05-01 10:00\r\n");
}

TEST_F(SettingsStoreTest, FailedIntegerWriteThrowsNamingTheFileTextWriteIsSilent) {
  // A data folder that does not exist under the machine root, with the cached name reset so the
  // store uses it.
  platform::SetDataFolder("C:\\Missing");
  ResetSettingsFileName();
  try {
    WriteIniInteger("Screen", "Top", 5);
    // Reached only when the write returned without throwing.
    ADD_FAILURE() << "no SettingsWriteError";
  } catch (const SettingsWriteError& error) {
    EXPECT_NE(std::string(error.what()).find("C:\\Missing\\qrm2.ini"), std::string::npos)
        << error.what();
  }
  EXPECT_NO_THROW(WriteIniString("Scan Record", "LastScanTime", "now"));
  // Neither write created the missing folder.
  EXPECT_FALSE(fs::exists(root_ / "drive_c" / "Missing"));
}

TEST_F(SettingsStoreTest, EraseSectionRemovesOnlyThatSection) {
  WriteIniInteger("Exclude List", "Count", 2);
  WriteIniString("Exclude List", "Item1", "C:\\a.exe");
  WriteIniString("Exclude List", "Item2", "C:\\b.exe");
  WriteIniInteger("Screen", "Top", 3);

  // The section is matched without regard to case, and the other section's value survives.
  EXPECT_TRUE(EraseIniSection("exclude list"));
  EXPECT_EQ(ReadIniInteger("Exclude List", "Count", 0), 0);
  EXPECT_EQ(ReadIniString("Exclude List", "Item1", ""), "");
  EXPECT_EQ(ReadIniInteger("Screen", "Top", 0), 3);
  EXPECT_TRUE(EraseIniSection("Exclude List"));  // nothing left to erase is no failure
}

TEST_F(SettingsStoreTest, UnreadableSettingsFileFailsErasingAndIntegerWrites) {
  // A folder stands where the settings file should be: erasing reports false, an integer write
  // throws, and the folder is left in place.
  MakeFolder("drive_c/Quellmark/qrm2.ini");
  EXPECT_FALSE(EraseIniSection("Exclude List"));
  EXPECT_THROW(WriteIniInteger("Screen", "Top", 1), SettingsWriteError);
  EXPECT_TRUE(fs::is_directory(HostSettings()));
}

}  // namespace
}  // namespace qm::platform

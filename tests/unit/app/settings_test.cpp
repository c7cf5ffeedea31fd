// The whole settings record: every section and key read with its default,
// written in the program's order with the exact text of the file, and read
// back unchanged.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/exclude_list.h"
#include "app/log_file.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public test::MachineRootFixture {
 protected:
  void SetUp() override {
    MachineRootFixture::SetUp();
    AddDrive('z', "/");  // the program file's folder has a Windows path
    dataFolder_ = MakeFolder("drive_c/Quellmark");
    platform::SetDataFolder("C:\\Quellmark");
    platform::ResetSettingsFileName();
    ResetLogForTests();
  }
  void TearDown() override {
    ResetLogForTests();
    platform::ResetSettingsFileName();
    platform::ResetDataFolder();
    MachineRootFixture::TearDown();
  }

  fs::path HostSettings() const { return dataFolder_ / "qrm2.ini"; }

  fs::path dataFolder_;
};

// Every key with a value unlike its default, so that a key read from or
// written to the wrong place shows.
TSettings Distinct() {
  TSettings s;
  s.LastScanTime = "05/31/2005 14:05:09";
  s.TotalScans = 12;
  s.TotalRemoved = 34;
  s.Reg = 0;
  s.Files = 2;
  s.Cookies = 3;
  s.Process = 4;
  s.Hosts = 5;
  s.SaveLog = 0;
  s.LogFilename = "C:\\Logs\\q.txt";
  s.AutoBackup = 0;
  s.BackupPath = "C:\\Backups";
  s.NotShowImportWarning = 1;
  s.Left = -8;
  s.Top = 9;
  s.Width = 1010;
  s.Height = 711;
  s.ExitAction = 1;
  s.ShowHideMessage = 1;
  s.Time = 45000;
  s.TimeCheck = 0;
  s.DaysIndex = 3;
  s.LanguageFn = "Deutsch.ini";
  s.StartPageShield = 0;
  s.HijackShield = 6;
  s.RegistryRecShield = 7;
  s.ScanQuick = 1;
  return s;
}

void ExpectSame(const TSettings& a, const TSettings& b) {
  EXPECT_EQ(a.LastScanTime, b.LastScanTime);
  EXPECT_EQ(a.TotalScans, b.TotalScans);
  EXPECT_EQ(a.TotalRemoved, b.TotalRemoved);
  EXPECT_EQ(a.Reg, b.Reg);
  EXPECT_EQ(a.Files, b.Files);
  EXPECT_EQ(a.Cookies, b.Cookies);
  EXPECT_EQ(a.Process, b.Process);
  EXPECT_EQ(a.Hosts, b.Hosts);
  EXPECT_EQ(a.SaveLog, b.SaveLog);
  EXPECT_EQ(a.LogFilename, b.LogFilename);
  EXPECT_EQ(a.AutoBackup, b.AutoBackup);
  EXPECT_EQ(a.BackupPath, b.BackupPath);
  EXPECT_EQ(a.NotShowImportWarning, b.NotShowImportWarning);
  EXPECT_EQ(a.AutoUpdate, b.AutoUpdate);
  EXPECT_EQ(a.Left, b.Left);
  EXPECT_EQ(a.Top, b.Top);
  EXPECT_EQ(a.Width, b.Width);
  EXPECT_EQ(a.Height, b.Height);
  EXPECT_EQ(a.ExitAction, b.ExitAction);
  EXPECT_EQ(a.ShowHideMessage, b.ShowHideMessage);
  EXPECT_EQ(a.Time, b.Time);
  EXPECT_EQ(a.TimeCheck, b.TimeCheck);
  EXPECT_EQ(a.DaysIndex, b.DaysIndex);
  EXPECT_EQ(a.LanguageFn, b.LanguageFn);
  EXPECT_EQ(a.StartPageShield, b.StartPageShield);
  EXPECT_EQ(a.HijackShield, b.HijackShield);
  EXPECT_EQ(a.RegistryRecShield, b.RegistryRecShield);
  EXPECT_EQ(a.ScanQuick, b.ScanQuick);
}

TEST_F(SettingsTest, FreshInstallReadsTheDefaultsAndCreatesNothing) {
  const TSettings read = ReadSettings(1280, 994);
  TSettings expected;
  expected.LogFilename = DefaultLogFileName();
  expected.BackupPath = DefaultBackupPath();
  expected.Width = 1280;
  expected.Height = 994;
  ExpectSame(read, expected);
  // All kinds on, log and backups on, updates ask first, closing hides, the
  // schedule on every day at 02:10, the three monitors on, Quick Scan.
  EXPECT_EQ(read.Time % 86400, 2 * 3600 + 10 * 60);
  EXPECT_EQ(expected.LogFilename.substr(expected.LogFilename.size() - 24),
            "Quellmark 2 Log File.txt");
  EXPECT_EQ(expected.BackupPath.substr(expected.BackupPath.size() - 7), "\\backup");
  EXPECT_FALSE(fs::exists(HostSettings()));
}

TEST_F(SettingsTest, WritesEveryKeyInOrderAndReadsThemBack) {
  TExcludeList excluded;
  excluded.Add(u"10-1|C:\\a.exe");
  excluded.Add(u"");  // an emptied entry is dropped
  excluded.Add(u"11-2|C:\\caf\u00e9.exe");
  platform::WriteIniInteger("Advanced Features", "AutoUpdate", 0);

  TSettings written = Distinct();
  WriteSettings(written, &excluded);

  EXPECT_EQ(test::ReadFileBytes(HostSettings()),
            "[Advanced Features]\r\nAutoUpdate=0\r\nSaveLog=0\r\nLogFilename=C:\\Logs\\q.txt\r\n"
            "AutoBackup=0\r\nBackupPath=C:\\Backups\r\nNotShowImportWarning=1\r\n"
            "[Scan Record]\r\nLastScanTime=05/31/2005 14:05:09\r\nTotalScans=12\r\n"
            "TotalRemoved=34\r\n"
            "[Scan Options]\r\nReg=0\r\nFiles=2\r\nCookies=3\r\nProcess=4\r\nHosts=5\r\n"
            "[Screen]\r\nleft=-8\r\nTop=9\r\nWidth=1010\r\nHeight=711\r\n"
            "[Language]\r\nLanguageFn=Deutsch.ini\r\n"
            "[Exit Options]\r\nExitAction=1\r\nShowHideMessage=1\r\n"
            "[Time Schedule]\r\nTime=45000\r\nDaysIndex=3\r\nTimeCheck=0\r\n"
            "[Exclude List]\r\nCount=2\r\nItem1=10-1|C:\\a.exe\r\nItem2=11-2|C:\\caf\xe9.exe\r\n"
            "[IExplorer]\r\nStartPageShield=0\r\nRegistryRecShield=7\r\nHijackShield=6\r\n"
            "[Scan Depth]\r\nScan Quick=1\r\n");
  EXPECT_EQ(excluded.Count(), 2);

  written.AutoUpdate = 0;
  ExpectSame(ReadSettings(1, 1), written);
}

TEST_F(SettingsTest, WithoutTheMessageBoxItsKeyIsLeftAlone) {
  platform::WriteIniInteger("Advanced Features", "NotShowImportWarning", 1);
  TSettings written = Distinct();
  written.NotShowImportWarning.reset();
  WriteSettings(written, nullptr);
  EXPECT_EQ(ReadSettings(1, 1).NotShowImportWarning, 1);
  EXPECT_EQ(platform::ReadIniString("Exclude List", "Count", "none"), "none");
}

TEST_F(SettingsTest, TheLogFollowsTheWrittenOptions) {
  TSettings written = Distinct();
  WriteSettings(written, nullptr);
  EXPECT_EQ(LogFileName(), "C:\\Logs\\q.txt");
  EXPECT_FALSE(LogEnabled());
  written.SaveLog = 1;
  WriteSettings(written, nullptr);
  EXPECT_TRUE(LogEnabled());
}

// Values out of their range are read as the file holds them: what they mean
// is decided where they are shown.
TEST_F(SettingsTest, OutOfRangeAndMalformedNumbersReadAsTheSystemReaderReadsThem) {
  temp_.WriteFile("root/drive_c/Quellmark/qrm2.ini",
                  "[Time Schedule]\r\nDaysIndex=9\r\nTime=99999999999\r\n"
                  "[Exit Options]\r\nExitAction=5\r\n"
                  "[Screen]\r\nLeft=-2147483648\r\nWidth=abc\r\nHeight=\r\n"
                  "[Language]\r\nLanguageFn=\r\n");
  const TSettings read = ReadSettings(800, 600);
  EXPECT_EQ(read.DaysIndex, 9);
  EXPECT_EQ(read.Time, static_cast<int32_t>(99999999999LL & 0xFFFFFFFF));
  EXPECT_EQ(read.ExitAction, 5);
  EXPECT_EQ(read.Left, INT32_MIN);  // "left" and "Left" are one key
  EXPECT_EQ(read.Width, 0);
  EXPECT_EQ(read.Height, 600);  // an empty value is a missing one
  EXPECT_EQ(read.LanguageFn, "");
}

TEST_F(SettingsTest, AFailedIntegerWriteEndsTheWriting) {
  platform::SetDataFolder("C:\\Missing");
  platform::ResetSettingsFileName();
  EXPECT_THROW(WriteSettings(Distinct(), nullptr), platform::SettingsWriteError);
  // The text before it failed silently; nothing after it was tried on the log.
  EXPECT_TRUE(LogEnabled());
  EXPECT_EQ(LogFileName(), "");
}

TEST_F(SettingsTest, UpdateModeIsReadAndWrittenOnItsOwn) {
  EXPECT_EQ(ReadAutoUpdate(), 1);
  WriteAutoUpdate(2);
  EXPECT_EQ(ReadAutoUpdate(), 2);
  EXPECT_EQ(test::ReadFileBytes(HostSettings()), "[Advanced Features]\r\nAutoUpdate=2\r\n");
}

}  // namespace
}  // namespace qm::app

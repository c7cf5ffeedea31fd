// Cleaning a real Wine prefix end to end. Wine's own reg.exe plants the
// traces of a threat, a Windows program of Wine's keeps the prefix's
// wineserver (and with it the registry in memory) running, qmscan finds the
// traces, says it cannot clean beside the running server and fails what it
// could not remove, then cleans with --stop-wine; Wine's reg.exe reads the
// result back, and the archive's RegEntries.reg, imported with qmreg, gives
// every removed entry back to Wine.
//
// The prefix is made once per build folder by make-wine-prefix (the ctest
// fixture WinePrefix); each run starts from the registry wineboot left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database_file.h"
#include "platform/base/code_page.h"
#include "platform/host/machine_root.h"
#include "platform/host/windows_paths.h"
#include "support/child_process.h"
#include "support/backup_archives.h"
#include "support/database_builder.h"
#include "support/run_program.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

constexpr std::string_view kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kProgramKey = "HKLM\\Software\\ShopPal";
constexpr std::string_view kServerKey =
    "HKLM\\Software\\Classes\\CLSID\\{5A0E7A1A-3C2B-4D5E-9F10-ABCDEF012345}";

const std::vector<ThreatFixture> kThreats{
    {1001,
     "Adware",
     "ShopPal",
     "Shows offers.",
     1,
     {{1, "RV", std::string(kRunKey) + "|ShopPal"},
      {2, "RK", std::string(kProgramKey)},
      {3, "RK", "HKLM\\Software\\Classes\\CLSID\\{5A0E7A1A-*}"}}},
};

// What Wine's reg.exe imports: the threat's Run value, its program key with
// a subkey and values of several types, and a COM server found by a wildcard.
constexpr std::string_view kTraces =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
    "\"ShopPal\"=\"C:\\\\Program Files\\\\ShopPal\\\\shoppal.exe /tray\"\r\n"
    "\"Keep\"=\"C:\\\\windows\\\\keep.exe\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\ShopPal]\r\n"
    "\"Version\"=\"2.3\"\r\n"
    "\"Runs\"=dword:00000007\r\n"
    "\"Blob\"=hex:01,02,00,ff\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\ShopPal\\Offers]\r\n"
    "\"Next\"=\"tomorrow\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{5A0E7A1A-3C2B-4D5E-9F10-ABCDEF012345}\\"
    "InprocServer32]\r\n"
    "@=\"C:\\\\windows\\\\system32\\\\shoppal.dll\"\r\n";

void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class WineCleaning : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(prefix_ / ".fresh" / "done")) << "make-wine-prefix has not run";
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);

    // The run starts from the registry wineboot left.
    EndServer();
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
      fs::copy_file(prefix_ / ".fresh" / hive, prefix_ / hive, fs::copy_options::overwrite_existing);
    }
    fs::remove_all(work_);
    fs::create_directories(backups_);
    os::SetMachineRoot(prefix_.string());
    WriteFile(data_ / "qrm2.dat", AsString(core::WriteDatabaseFile(MakeTree(kThreats))));
    WriteFile(data_ / "qrm2.ini", "[Advanced Features]\r\nLogFilename=" + WindowsPath(work_ / "scan.log") +
                                      "\r\nBackupPath=" + WindowsPath(backups_) + "\r\n");
  }
  void TearDown() override {
    EndServer();
    fs::remove_all(work_);
  }

  static std::string WindowsPath(const fs::path& host) {
    return platform::WideToAnsi(os::HostPathToWindows(host));
  }

  // Ends the prefix's wineserver and every Windows program of the prefix,
  // and waits until the server has written the registry and gone.
  static void EndServer() {
    RunProgram("/usr/bin/wineserver", {"-k"});
    RunProgram("/usr/bin/wineserver", {"-w"});
  }

  static ProgramResult Wine(const std::vector<std::string>& arguments) {
    return RunProgram("/usr/bin/wine", arguments);
  }
  // reg.exe's query of a key, or of one of its values.
  static ProgramResult Query(std::string_view key, std::string_view value = {}) {
    std::vector<std::string> arguments{"reg", "query", std::string(key)};
    if (!value.empty()) arguments.insert(arguments.end(), {"/v", std::string(value)});
    return Wine(arguments);
  }

  ProgramResult Qmscan(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--root", prefix_.string(), "--data", data_.string(),
                                 "--kinds", "registry"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram(BuiltProgram("qmscan"), all);
  }

  const fs::path prefix_ = QM_WINE_PREFIX;  // made by make-wine-prefix
  const fs::path work_ = prefix_ / "drive_c" / "qmtest";
  fs::path data_ = work_ / "data";
  fs::path backups_ = work_ / "backups";
};

TEST_F(WineCleaning, CleansWhatWinePlantedOnceItsServerHasEnded) {
  WriteFile(work_ / "traces.reg", kTraces);
  const ProgramResult planted = Wine({"reg", "import", WindowsPath(work_ / "traces.reg")});
  ASSERT_EQ(planted.exitCode, 0) << planted.out << planted.err;
  ASSERT_EQ(Query(kRunKey, "ShopPal").exitCode, 0) << "Wine holds the trace";
  const std::string runKeyBefore = Query(kRunKey).out;
  const std::string programKeyBefore = Wine({"reg", "query", std::string(kProgramKey), "/s"}).out;
  const std::string serverKeyBefore = Wine({"reg", "query", std::string(kServerKey), "/s"}).out;

  // Wine writes the registry files when its server ends; then a Windows
  // program starts it again and keeps it, and the registry in it, alive.
  EndServer();
  ChildProcess program("/usr/bin/wine", {"ping", "-n", "600", "127.0.0.1"});
  ASSERT_GT(program.Pid(), 0);
  std::this_thread::sleep_for(2s);
  ASSERT_FALSE(program.WaitEnd(0ms).has_value()) << "ping ended at once";

  // Beside the running server nothing is written; qmscan says so first and
  // fails every chosen hit.
  const ProgramResult refused = Qmscan({"--clean"});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_THAT(refused.out, HasSubstr("1001-1\tRegistry Value\tHKEY_CURRENT_USER\\Software\\"
                                     "Microsoft\\Windows\\CurrentVersion\\Run:ShopPal\n"));
  EXPECT_THAT(refused.err, HasSubstr("WINEPREFIX=" + prefix_.string() + " wineserver -k"));
  EXPECT_LT(refused.err.find("wineserver -k"), refused.err.find("found")) << "said before the scan";
  EXPECT_THAT(refused.err, HasSubstr("Not removed: 1001-1\t"));
  EXPECT_FALSE(program.WaitEnd(0ms).has_value()) << "the Windows program was left alone";
  EXPECT_EQ(Query(kRunKey).out, runKeyBefore);

  // --stop-wine ends the server (and the program), then cleans.
  fs::remove_all(backups_);
  fs::create_directories(backups_);
  const ProgramResult cleaned = Qmscan({"--clean", "--stop-wine"});
  EXPECT_EQ(cleaned.exitCode, 1) << cleaned.err;
  EXPECT_THAT(cleaned.err, HasSubstr("Registry: 3 found, 3 removed, 0 failed\n"));
  EXPECT_THAT(cleaned.err, Not(HasSubstr("Not removed")));
  EXPECT_TRUE(program.WaitEnd(20s).has_value()) << "the prefix's programs end with its server";

  // What Wine reads now: the threat's entries are gone, the rest stays.
  EXPECT_NE(Query(kRunKey, "ShopPal").exitCode, 0);
  EXPECT_EQ(Query(kRunKey, "Keep").exitCode, 0);
  EXPECT_NE(Query(kProgramKey).exitCode, 0);
  EXPECT_NE(Query(kServerKey).exitCode, 0);
  EXPECT_EQ(Query("HKLM\\Software\\Classes\\CLSID").exitCode, 0);

  // The archive's RegEntries.reg puts every removed entry back.
  const std::vector<fs::path> archives = Archives(backups_);
  ASSERT_THAT(archives, SizeIs(1));
  const std::optional<std::string> entries = ZipEntry(archives[0], "RegEntries.reg");
  ASSERT_TRUE(entries.has_value());
  WriteFile(work_ / "RegEntries.reg", *entries);
  EndServer();
  const ProgramResult imported =
      RunProgram(BuiltProgram("qmreg"),
                 {"--root", prefix_.string(), "import", (work_ / "RegEntries.reg").string()});
  ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
  EXPECT_EQ(Query(kRunKey).out, runKeyBefore);
  EXPECT_EQ(Wine({"reg", "query", std::string(kProgramKey), "/s"}).out, programKeyBefore);
  EXPECT_EQ(Wine({"reg", "query", std::string(kServerKey), "/s"}).out, serverKeyBefore);
}

}  // namespace
}  // namespace qm::test

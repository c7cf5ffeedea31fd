/*
 * Tests how special folder names and numbers resolve on a fresh Windows XP skeleton machine. The
 * fixture builds the machine in a temp folder, makes it the machine root and clears the registry
 * and the special folder cache, so each lookup reads that machine's registry. The tests cover the
 * sorted name table, registry values and the fallbacks used when values are missing, the cache and
 * what makes it load again, expansion of a %NAME% placeholder in 8-bit and 16-bit text, and
 * ShellFolderPath by number.
 */
#include "platform/special_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/code_page.h"
#include "platform/host/machine_root.h"
#include "platform/host/machine_skeleton.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "platform/os/windows_keys.h"
#include "platform/shell_folders.h"
#include "support/temp_folder.h"
#include "unit/platform/registry_test_support.h"

namespace qm::platform {
namespace {

// Registry paths of the keys whose values the tests delete or overwrite, given short names here.
constexpr std::u16string_view kShellFolders = os::kShellFoldersKey;
constexpr std::u16string_view kUserShellFolders = os::kUserShellFoldersKey;
constexpr std::u16string_view kWindowsNt = os::kWindowsNtKey;
constexpr std::u16string_view kWindows = os::kWindowsKey;

// Macros rather than constants so that adjacent string literals join, as in PROFILE "\\Desktop".
#define PROFILE "C:\\Documents and Settings\\User"
#define ALL_USERS "C:\\Documents and Settings\\All Users"

TEST(SpecialFolderTable, FortySixSortedNames) {
  const std::vector<TSpecialFolderRecord> table = SpecialFolderTable();
  ASSERT_EQ(table.size(), 46u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].Name);
    names.insert(table[i].Name);
    // No record name has a lower-case letter, yet lookups of "system" or "Program Files" succeed,
    // so matching must ignore case.
    EXPECT_EQ(table[i].Name.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    if (i > 0) {
      // Strictly ascending order already rules out duplicates; the set size checks the same from
      // another side.
      EXPECT_LT(table[i - 1].Name, table[i].Name);
    }
  }
  EXPECT_EQ(names.size(), 46u);

  // Both spellings of the program files name, with an underscore and with a space, must carry the
  // same Number.
  const struct {
    const char* name;
    int number;
  } spotChecks[] = {
      {"PROGRAM_FILES", 38}, {"PROGRAM FILES", 38}, {"PROGRAM_FILES_COMMON", 43},
      {"DESKTOP", 0},        {"MYDOCUMENTS", 12},   {"COMMON_DOCUMENTS", 46},
      {"PROFILES", 62},      {"COMMON_VIDEO", 55},  {"CONNECTIONS", 49},
  };
  for (const auto& c : spotChecks) {
    SCOPED_TRACE(c.name);
    const auto found = std::find_if(table.begin(), table.end(), [&](const TSpecialFolderRecord& r) {
      return r.Name == c.name;
    });
    // ASSERT ends the test before a missing name's end iterator is dereferenced.
    ASSERT_NE(found, table.end());
    EXPECT_EQ(found->Number, c.number);
  }
}

// A fresh Windows XP machine.
class SpecialFoldersTest : public ::testing::Test {
 protected:
  // The machine root is set before the registry and the folder cache are reset, so both load from
  // this test's skeleton and not from a machine used earlier.
  void SetUp() override {
    std::string error;
    // Without a skeleton nothing below means anything, so a failure stops the test and prints the
    // reason.
    ASSERT_TRUE(os::CreateMachineSkeleton(temp_ / "machine", &error)) << error;
    os::SetMachineRoot(temp_ / "machine");
    os::ResetRegistry();
    ResetSpecialFolderCache();
  }
  void TearDown() override {
    ResetSpecialFolderCache();
    os::ResetRegistry();
    os::ResetMachineRoot();
  }

  // Both helpers assert ERROR_SUCCESS, so a value the skeleton lacks fails the test at once
  // instead of quietly changing what it checks.
  static void DeleteValue(os::HKEY root, std::u16string_view path, std::u16string_view name) {
    test::KeyHolder key;
    ASSERT_EQ(os::RegOpenKeyExW(root, path, os::KEY_ALL_ACCESS, &key), os::ERROR_SUCCESS);
    ASSERT_EQ(os::RegDeleteValueW(key, name), os::ERROR_SUCCESS);
  }
  static void SetValue(os::HKEY root, std::u16string_view path, std::u16string_view name,
                       std::u16string_view text) {
    ASSERT_EQ(test::SetText(root, path, name, text), os::ERROR_SUCCESS);
  }

  test::TempFolder temp_;
};

TEST_F(SpecialFoldersTest, FoldersOfAFreshMachine) {
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {
      {"WINDOWS", "C:\\windows"},
      {"system", "C:\\windows\\system32"},
      {"FONTS", "C:\\windows\\Fonts"},
      {"PROGRAM_FILES", "C:\\Program Files"},
      {"Program Files", "C:\\Program Files"},
      {"PROGRAM_FILES_COMMON", "C:\\Program Files\\Common Files"},
      {"PROFILE", PROFILE},
      {"PROFILES", "C:\\Documents and Settings"},
      {"DESKTOP", PROFILE "\\Desktop"},
      {"DESKTOPDIRECTORY", PROFILE "\\Desktop"},
      {"PERSONAL", PROFILE "\\My Documents"},
      {"APPDATA", PROFILE "\\Application Data"},
      {"COOKIES", PROFILE "\\Cookies"},
      {"INTERNET_CACHE", PROFILE "\\Local Settings\\Temporary Internet Files"},
      {"HISTORY", PROFILE "\\Local Settings\\History"},
      {"STARTUP", PROFILE "\\Start Menu\\Programs\\Startup"},
      {"STARTMENU", PROFILE "\\Start Menu"},
      {"ADMINTOOLS", PROFILE "\\Start Menu\\Programs\\Administrative Tools"},
      {"COMMON_APPDATA", ALL_USERS "\\Application Data"},
      {"COMMON_STARTUP", ALL_USERS "\\Start Menu\\Programs\\Startup"},
      {"COMMON_DESKTOPDIRECTORY", ALL_USERS "\\Desktop"},
      {"COMMON_MUSIC", ALL_USERS "\\Documents\\My Music"},
      // Virtual on this system: the fallback below the system drive.
      {"MYDOCUMENTS", "C:\\My Documents"},
      // Not in the table: the machine's environment (never the host's).
      {"TEMP", PROFILE "\\Local Settings\\Temp"},
      {"windir", "C:\\windows"},
      // Known but without a folder, and unknown.
      {"BITBUCKET", ""},
      {"ALTSTARTUP", ""},
      {"NO_SUCH_FOLDER", ""},
      {"", ""},
  };
  const char* hostTemp = std::getenv("TEMP");
  // The host value is copied before setenv because setenv may invalidate the pointer getenv
  // returned. A host path for TEMP shows that the answer comes from the machine's own environment.
  const std::string savedTemp = hostTemp != nullptr ? hostTemp : "";
  setenv("TEMP", "/tmp/host-temp", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetSpecialFolder(c.name), c.folder);
  }
  // The host's TEMP is restored, or removed if it was never set. The loop uses EXPECT and not
  // ASSERT, so this code is always reached.
  if (hostTemp != nullptr) {
    setenv("TEMP", savedTemp.c_str(), 1);
  } else {
    unsetenv("TEMP");
  }
}

TEST_F(SpecialFoldersTest, FallbacksWhenTheRegistryLacksTheValue) {
  // The Windows folder moved, with a trailing backslash as some installers write it.
  SetValue(os::HKEY_LOCAL_MACHINE, kWindowsNt, u"SystemRoot", u"E:\\winnt\\");
  DeleteValue(os::HKEY_LOCAL_MACHINE, kWindows, u"ProgramFilesDir");
  DeleteValue(os::HKEY_LOCAL_MACHINE, kWindows, u"CommonFilesDir");
  // The values go from both Shell Folders and User Shell Folders, so only a fallback can answer
  // for them.
  for (const std::u16string_view key : {kShellFolders, kUserShellFolders}) {
    DeleteValue(os::HKEY_LOCAL_MACHINE, key, u"Common Programs");
    DeleteValue(os::HKEY_LOCAL_MACHINE, key, u"Common Startup");
    DeleteValue(os::HKEY_CURRENT_USER, key, u"Cookies");
  }
  // A user's folder missing from Shell Folders comes from User Shell Folders.
  DeleteValue(os::HKEY_CURRENT_USER, kShellFolders, u"AppData");
  // A variable of the name stands in for a folder the shell does not know.
  SetValue(os::HKEY_CURRENT_USER, u"Environment", u"COOKIES", u"F:\\cookies\\\\");

  const struct {
    const char* name;
    const char* folder;
  } cases[] = {
      {"WINDOWS", "E:\\winnt"},
      {"SYSTEM", "E:\\winnt\\system32"},
      {"PROGRAM_FILES", "E:\\Program Files"},
      {"PROGRAM_FILES_COMMON", "E:\\Program Files\\Common Files"},
      {"COMMON_PROGRAMS", "E:\\winnt\\All Users\\Start Menu\\Programs"},
      {"COMMON_STARTUP", "E:\\winnt\\All Users\\Start Menu\\Programs\\StartUp"},
      {"MYDOCUMENTS", "E:\\My Documents"},
      // %USERPROFILE% lies on the Windows folder's drive.
      {"APPDATA", "E:\\Documents and Settings\\User\\Application Data"},
      {"COOKIES", "F:\\cookies"},
  };
  // The trailing backslash of SystemRoot is dropped. Program files take the drive of the Windows
  // folder. The common start menu folders fall back under the Windows folder itself. The COOKIES
  // variable loses both of its trailing backslashes here, although ExpandFolderPlaceholder drops
  // only one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetSpecialFolder(c.name), c.folder);
  }

  // Without any Windows folder value, the machine's own Windows folder.
  DeleteValue(os::HKEY_LOCAL_MACHINE, kWindowsNt, u"SystemRoot");
  // Without this reset the cached E:\winnt would still be returned.
  ResetSpecialFolderCache();
  EXPECT_EQ(GetSpecialFolder("WINDOWS"), "C:\\windows");
  EXPECT_EQ(GetSpecialFolder("SYSTEM"), "C:\\windows\\system32");
}

TEST_F(SpecialFoldersTest, PathsAreKeptPerMachine) {
  EXPECT_EQ(GetSpecialFolder("WINDOWS"), "C:\\windows");
  SetValue(os::HKEY_LOCAL_MACHINE, kWindowsNt, u"SystemRoot", u"D:\\WIN");
  // The registry change is not seen: the cached answer stays, whatever the letter case of the
  // name.
  EXPECT_EQ(GetSpecialFolder("windows"), "C:\\windows");
  const auto table = SpecialFolderTable();
  const auto windows = std::find_if(table.begin(), table.end(), [](const TSpecialFolderRecord& r) {
    return r.Name == "WINDOWS";
  });
  ASSERT_NE(windows, table.end());
  // The table's Path holds the same cached value.
  EXPECT_EQ(windows->Path, "C:\\windows");

  ResetSpecialFolderCache();
  EXPECT_EQ(GetSpecialFolder("WINDOWS"), "D:\\WIN");
  SetValue(os::HKEY_LOCAL_MACHINE, kWindowsNt, u"SystemRoot", u"F:\\WIN");
  // Setting the machine root again, even to the same folder, is enough for the next lookup to read
  // the registry afresh.
  os::SetMachineRoot(temp_ / "machine");
  EXPECT_EQ(GetSpecialFolder("WINDOWS"), "F:\\WIN");
}

TEST_F(SpecialFoldersTest, ExpandFolderPlaceholder) {
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%SYSTEM%\\drivers\\etc\\Hosts", "C:\\windows\\system32\\drivers\\etc\\Hosts"},
      {"%Windows%\\Hosts", "C:\\windows\\Hosts"},
      {"%TEMP%", PROFILE "\\Local Settings\\Temp"},
      {"pre%windows%post", "preC:\\windowspost"},
      // Only the first pair.
      {"%WINDOWS%\\a\\%SYSTEM%\\b", "C:\\windows\\a\\%SYSTEM%\\b"},
      // Nothing to expand: the text as it is.
      {"%NO_SUCH_FOLDER%\\x.exe", "%NO_SUCH_FOLDER%\\x.exe"},
      {"%BITBUCKET%\\x.exe", "%BITBUCKET%\\x.exe"},
      {"50% off", "50% off"},
      {"%%\\x", "%%\\x"},
      // One trailing backslash goes, expanded or not.
      {"%WINDOWS%\\", "C:\\windows"},
      {"C:\\plain\\\\", "C:\\plain\\"},
      {"", ""},
  };
  // The placeholder may stand anywhere in the text, and its name matches in any case. Unknown or
  // folderless names, a lone percent sign and an empty pair leave the text as it is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExpandFolderPlaceholder(c.text), c.expanded);
    // Both forms must agree on every case once the expected text is converted through the code
    // page.
    EXPECT_EQ(ExpandFolderPlaceholderW(AnsiToWide(c.text)), AnsiToWide(c.expanded));
  }
  // The 16-bit form keeps what the code page cannot hold around the placeholder.
  EXPECT_EQ(ExpandFolderPlaceholderW(u"\u0416%WINDOWS%\\\u4e2d.exe\\"),
            u"\u0416C:\\windows\\\u4e2d.exe");
}

TEST_F(SpecialFoldersTest, ShellFolderPathOfNumbers) {
  const struct {
    int csidl;
    bool found;
    const char* path;
  } cases[] = {
      {CSIDL_COOKIES, true, PROFILE "\\Cookies"},
      {CSIDL_APPDATA, true, PROFILE "\\Application Data"},
      {CSIDL_COMMON_DOCUMENTS, true, ALL_USERS "\\Documents"},
      {CSIDL_COMMON_ADMINTOOLS, true, ALL_USERS "\\Start Menu\\Programs\\Administrative Tools"},
      {CSIDL_COMMON_PICTURES, true, ALL_USERS "\\Documents\\My Pictures"},
      {CSIDL_NETHOOD, true, PROFILE "\\NetHood"},
      {CSIDL_INTERNET, false, ""},
      {CSIDL_CONTROLS, false, ""},
      {CSIDL_DRIVES, false, ""},
      {CSIDL_MYDOCUMENTS, false, ""},
      {CSIDL_CONNECTIONS, false, ""},
      {CSIDL_COMMON_ALTSTARTUP, false, ""},
      {-1, false, ""},
      {9999, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csidl);
    // Each call starts with "stale" in the output, so the cases show that a failed lookup clears
    // it rather than leaving it.
    std::string path = "stale";
    EXPECT_EQ(ShellFolderPath(c.csidl, path), c.found);
    EXPECT_EQ(path, c.path);
  }

  // The legacy startup folder, when a machine names one.
  SetValue(os::HKEY_CURRENT_USER, kShellFolders, u"AltStartup", u"C:\\Alt");
  std::string path;
  // The same number failed on the fresh machine and is found once the current user's Shell Folders
  // key holds the value.
  EXPECT_TRUE(ShellFolderPath(CSIDL_ALTSTARTUP, path));
  EXPECT_EQ(path, "C:\\Alt");
}

}  // namespace
}  // namespace qm::platform

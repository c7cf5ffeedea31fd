/*
 * Tests the emulated environment variables, which come from the machine's registry and not from
 * the host process. ExpandEnvironmentStringsW and GetEnvironmentVariableW combine machine values
 * with the user's Environment key, fall back to default system folders when the registry is empty,
 * and follow later registry changes. HostVariable sets host variables for one scope to show they
 * are ignored. The fixture resets the registry around each test, so hives one test copies in never
 * reach the next.
 */
#include "platform/os/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::os {
namespace {

// Sets a variable of the host's environment for the scope's duration.
class HostVariable {
 public:
  // Saves any previous value before setenv overwrites it, so the destructor can restore the host
  // exactly.
  HostVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~HostVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

class EnvironmentTest : public test::MachineRootFixture {
 protected:
  void SetUp() override {
    MachineRootFixture::SetUp();
    // The registry is reset after the base fixture creates the machine root, and in TearDown
    // before the base removes it, so no registry state from one test reaches the next.
    ResetRegistry();
  }
  void TearDown() override {
    ResetRegistry();
    MachineRootFixture::TearDown();
  }

  // The hives of a freshly made Wine 8 prefix.
  void CopyWineHives() const {
    // Copies the three hive files from the fixture directory into the machine root, so the
    // registry looks like a freshly created prefix.
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
      std::filesystem::copy_file(std::filesystem::path(QM_FIXTURE_DIR) / "wine-8.0-prefix" / name,
                                 root_ / name);
    }
  }

  static void SetString(HKEY root, std::u16string_view path, std::u16string_view name,
                        std::uint32_t type, std::u16string_view text) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExW(root, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // The string data includes its terminating null, and the size passed is in bytes, two per
    // UTF-16 unit: text "ab" becomes 3 units, which is 6 bytes.
    std::u16string data(text);
    data += u'\0';
    EXPECT_EQ(RegSetValueExW(key, name, type, reinterpret_cast<const std::uint8_t*>(data.data()),
                             static_cast<std::uint32_t>(data.size() * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(EnvironmentTest, WineMachineVariables) {
  CopyWineHives();
  // The host's own variables are not the machine's.
  const HostVariable hostTemp("TEMP", "/tmp/host-temp");
  const HostVariable hostOnly("QM_HOST_ONLY", "host");
  // Names match without regard to case (%systemroot%). Unknown names, host-only names and stray or
  // doubled percent signs are left as written. A name with no closing percent also stays literal
  // ("50% of %SystemDrive").
  const struct {
    std::u16string_view text;
    std::u16string_view expanded;
  } cases[] = {
      {u"%SystemRoot%", u"C:\\windows"},
      {u"%windir%\\system32", u"C:\\windows\\system32"},
      {u"%systemroot%", u"C:\\windows"},
      {u"%SystemDrive%", u"C:"},
      {u"%TEMP%", u"C:\\users\\root\\Temp"},  // the user's, not the system's
      {u"%ProgramFiles%", u"C:\\Program Files"},
      {u"%CommonProgramFiles%", u"C:\\Program Files\\Common Files"},
      {u"%ALLUSERSPROFILE%|%ProgramData%", u"C:\\ProgramData|C:\\ProgramData"},
      {u"%PUBLIC%", u"C:\\users\\Public"},
      {u"%USERPROFILE%", u"C:\\users\\root"},
      {u"%USERNAME%", u"root"},
      {u"%APPDATA%", u"C:\\users\\root\\AppData\\Roaming"},
      {u"%LOCALAPPDATA%", u"C:\\users\\root\\AppData\\Local"},
      {u"%COMPUTERNAME%", u"VM"},
      {u"%ComSpec%", u"C:\\windows\\system32\\cmd.exe"},
      {u"%OS%", u"Windows_NT"},
      {u"%SystemDrive%%SystemRoot%", u"C:C:\\windows"},
      {u"%X%", u"%X%"},
      {u"%X%%SystemDrive%", u"%X%C:"},
      {u"%QM_HOST_ONLY%", u"%QM_HOST_ONLY%"},
      {u"100%", u"100%"},
      {u"%", u"%"},
      {u"%%", u"%%"},
      {u"a%%b", u"a%%b"},
      {u"50% of %SystemDrive", u"50% of %SystemDrive"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandEnvironmentStringsW(c.text), c.expanded)
        << std::string(c.text.begin(), c.text.end());
  }
  // Lookup by name ignores case as well, so "path" finds the machine's Path.
  EXPECT_EQ(GetEnvironmentVariableW(u"path"),
            u"C:\\windows\\system32;C:\\windows;C:\\windows\\system32\\wbem;"
            u"C:\\windows\\system32\\WindowsPowershell\\v1.0");
  EXPECT_EQ(GetEnvironmentVariableW(u"TMP"), u"C:\\users\\root\\Temp");
  // An undefined name gives nullopt, whereas expansion leaves the reference text in place.
  EXPECT_EQ(GetEnvironmentVariableW(u"Undefined"), std::nullopt);
}

TEST_F(EnvironmentTest, UserValuesOverrideAndExtendThePath) {
  CopyWineHives();
  SetString(HKEY_CURRENT_USER, u"Environment", u"OS", REG_SZ, u"Mine");
  SetString(HKEY_CURRENT_USER, u"Environment", u"Path", REG_EXPAND_SZ, u"%USERPROFILE%\\bin");
  SetString(HKEY_CURRENT_USER, u"Environment", u"Tools", REG_EXPAND_SZ, u"%ProgramFiles%\\Tools");
  // A user value replaces a machine value of the same name, and a user expandable value may refer
  // to machine values such as ProgramFiles.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%os%"), u"Mine");
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%Tools%"), u"C:\\Program Files\\Tools");
  // Plain values are known before any expandable one is expanded, whatever
  // their order in the key ("Bin" is listed before "BinBase").
  SetString(HKEY_CURRENT_USER, u"Environment", u"Bin", REG_EXPAND_SZ, u"%BinBase%\\bin");
  SetString(HKEY_CURRENT_USER, u"Environment", u"BinBase", REG_SZ, u"D:\\base");
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%Bin%"), u"D:\\base\\bin");
  // Path is the exception: the user's value is appended to the machine's after a semicolon, not
  // substituted for it.
  EXPECT_EQ(GetEnvironmentVariableW(u"PATH"),
            u"C:\\windows\\system32;C:\\windows;C:\\windows\\system32\\wbem;"
            u"C:\\windows\\system32\\WindowsPowershell\\v1.0;C:\\users\\root\\bin");
}

TEST_F(EnvironmentTest, EmptyMachineHasTheDefaultFolders) {
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%SystemRoot%|%windir%|%SystemDrive%"),
            u"C:\\windows|C:\\windows|C:");
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%ProgramFiles%|%CommonProgramFiles%"),
            u"C:\\Program Files|C:\\Program Files\\Common Files");
  // Without profile data nothing defines the user folders or TEMP, so those references stay
  // unexpanded.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%USERPROFILE%|%TEMP%"), u"%USERPROFILE%|%TEMP%");
}

// An older machine: profiles below "Documents and Settings", no ProgramData,
// and the values follow every change of the registry.
TEST_F(EnvironmentTest, FollowsTheRegistry) {
  constexpr std::u16string_view profiles =
      u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  SetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion", u"SystemRoot",
            REG_SZ, u"D:\\WINNT");
  SetString(HKEY_LOCAL_MACHINE, profiles, u"ProfilesDirectory", REG_EXPAND_SZ,
            u"%SystemDrive%\\Documents and Settings");
  SetString(HKEY_LOCAL_MACHINE, profiles, u"AllUsersProfile", REG_SZ, u"All Users");
  SetString(HKEY_LOCAL_MACHINE, std::u16string(profiles) + u"\\S-1-5-21-0-0-0-1000",
            u"ProfileImagePath", REG_EXPAND_SZ, u"%SystemDrive%\\Documents and Settings\\User");
  SetString(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Session Manager\\Environment",
            u"TEMP", REG_EXPAND_SZ, u"%SystemRoot%\\TEMP");
  // SystemDrive follows the drive of SystemRoot (D:), and the machine's TEMP expands against the
  // new root.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%windir%|%SystemDrive%|%TEMP%"),
            u"D:\\WINNT|D:|D:\\WINNT\\TEMP");
  // ALLUSERSPROFILE joins the expanded ProfilesDirectory with the AllUsersProfile name.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%ALLUSERSPROFILE%"),
            u"D:\\Documents and Settings\\All Users");
  // USERNAME here equals the last component of the profile path, and HOMEDRIVE plus HOMEPATH
  // together rebuild the profile folder.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%USERPROFILE%|%USERNAME%|%HOMEDRIVE%%HOMEPATH%"),
            u"D:\\Documents and Settings\\User|User|D:\\Documents and Settings\\User");

  SetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion", u"SystemRoot",
            REG_SZ, u"E:\\Windows");
  // SystemRoot is rewritten with no reset in between, so the new TEMP shows that values are not
  // kept from the first read.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%TEMP%"), u"E:\\Windows\\TEMP");
}

}  // namespace
}  // namespace qm::os

// The scan locations value and the logon Run value on a fresh machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/logon_run.h"
#include "app/scan_locations.h"
#include "platform/base/code_page.h"
#include "platform/os/files.h"
#include "platform/os/registry_seams.h"
#include "support/skeleton_machine_fixture.h"

namespace qm::app {
namespace {

class ProgramRegistryTest : public test::SkeletonMachineTest {
 protected:
  // The raw bytes of a value as the A functions give them.
  static std::string RawValue(std::string_view key, std::string_view name, std::uint32_t* type) {
    os::HKEY handle = 0;
    if (os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, key, os::KEY_READ, &handle) !=
        os::ERROR_SUCCESS) {
      return "<no key>";
    }
    std::uint32_t size = 0;
    std::string data;
    if (os::RegQueryValueExA(handle, name, type, nullptr, &size) == os::ERROR_SUCCESS) {
      data.resize(size);
      os::RegQueryValueExA(handle, name, type, reinterpret_cast<std::uint8_t*>(data.data()), &size);
    } else {
      data = "<no value>";
    }
    os::RegCloseKey(handle);
    return data;
  }
};

TEST_F(ProgramRegistryTest, ScanLocationsAreOneUtf8TextWithLineBreaks) {
  EXPECT_TRUE(ReadScanLocations().empty());
  const std::vector<std::u16string> folders = {u"C:\\Program Files", u"C:\\caf\u00e9",
                                               u"D:\\\u65e5\u672c"};
  ASSERT_TRUE(WriteScanLocations(folders));
  std::uint32_t type = 0;
  static constexpr char kStored[] =
      "C:\\Program Files\r\nC:\\caf\xc3\xa9\r\nD:\\\xe6\x97\xa5\xe6\x9c\xac";
  EXPECT_EQ(RawValue("Software\\Quellmark", "ScanLocations", &type),
            std::string(kStored, sizeof kStored));  // one zero byte after the text
  EXPECT_EQ(type, os::REG_MULTI_SZ);
  EXPECT_EQ(ReadScanLocations(), folders);
}

TEST_F(ProgramRegistryTest, ScanLocationsTextJoinsTrimmedFoldersElseTheLocalDrives) {
  EXPECT_EQ(ScanLocationsText({u" C:\\a ", u"  ", u"D:\\b"}), u"C:\\a;D:\\b");
  // The skeleton's drives: C: and Z:, the host's root, which is walked only
  // when named.
  EXPECT_EQ(ScanLocationsText({}), u"C:\\");
  EXPECT_EQ(ScanLocationsText({u"Z:\\"}), u"Z:\\");
  // Lines that are empty are no folders.
  SetValue(os::HKEY_LOCAL_MACHINE, "Software\\Quellmark", "ScanLocations", "\r\nC:\\x\r\n\r\n");
  EXPECT_EQ(ReadScanLocations(), std::vector<std::u16string>{u"C:\\x"});
}

TEST_F(ProgramRegistryTest, LogonRunIsTheProgramPathStartingHidden) {
  constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_FALSE(LogonRunExists());
  // Unticking without a value deletes nothing and fails nothing.
  EXPECT_EQ(ApplyLogonRun(false), "");
  EXPECT_EQ(ApplyLogonRun(true), "");
  EXPECT_TRUE(LogonRunExists());
  std::uint32_t type = 0;
  const std::string value = RawValue(kRunKey, "Quellmark", &type);
  EXPECT_EQ(type, os::REG_SZ);
  EXPECT_EQ(value, platform::WideToAnsi(os::GetModuleFileNameW()) + " /h" + std::string(1, '\0'));
  EXPECT_EQ(ApplyLogonRun(false), "");
  EXPECT_FALSE(LogonRunExists());
  EXPECT_EQ(RawValue(kRunKey, "Quellmark", &type), "<no value>");
}

TEST_F(ProgramRegistryTest, LogonRunReportsAKeyThatDeniesAccess) {
  ASSERT_EQ(ApplyLogonRun(true), "");
  os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE,
                           u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", true);
  EXPECT_EQ(ApplyLogonRun(false), "Access is denied.");
  os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE,
                           u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", false);
  EXPECT_TRUE(LogonRunExists());
}

}  // namespace
}  // namespace qm::app

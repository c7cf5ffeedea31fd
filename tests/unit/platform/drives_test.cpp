#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/os/files.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"
#include "registry_test_support.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// A machine root whose registry starts afresh for every test.
class DrivesTest : public test::RegistryFixture {};

TEST_F(DrivesTest, OneDriveMachineHasOneDrive) {
  EXPECT_EQ(GetLogicalDriveStringsW(), std::vector<std::u16string>{u"C:\\"});
}

TEST_F(DrivesTest, DrivesAreTheLinksWhoseTargetExists) {
  MakeFolder("cdrom");
  AddDrive('z', "/");
  AddDrive('d', "../cdrom");
  AddDrive('e', "../nowhere");  // its folder is gone
  // Wine keeps device names beside the drives; they are no drives.
  fs::create_directory_symlink("../drive_c", root_ / "dosdevices/c::");
  fs::create_directory_symlink("../drive_c", root_ / "dosdevices/com1");
  EXPECT_EQ(GetLogicalDriveStringsW(), (std::vector<std::u16string>{u"C:\\", u"D:\\", u"Z:\\"}));
}

TEST_F(DrivesTest, DriveTypes) {
  AddDrive('e', "../nowhere");
  for (const char letter : {'d', 'f', 'g', 'h', 'i', 'n'}) AddDrive(letter, "../drive_c");
  // Wine's own setting for a drive, as winecfg stores it, wins over the file
  // system; read without regard to case.
  const std::pair<std::u16string_view, std::u16string_view> settings[] = {
      {u"n:", u"network"}, {u"d:", u"cdrom"}, {u"f:", u"Floppy"},  {u"g:", u"ram"},
      {u"h:", u"hd"},      {u"i:", u"tape"},  {u"q:", u"network"},
  };
  for (const auto& [drive, type] : settings) {
    ASSERT_EQ(test::SetText(HKEY_LOCAL_MACHINE, u"Software\\Wine\\Drives", drive, type),
              ERROR_SUCCESS);
  }
  struct Case {
    std::u16string_view root;
    uint32_t type;
  };
  const Case cases[] = {
      {u"C:\\", DRIVE_FIXED},       {u"c:", DRIVE_FIXED},
      {u"C:", DRIVE_FIXED},         {u"c:/", DRIVE_FIXED},
      {u"N:\\", DRIVE_REMOTE},      {u"n:", DRIVE_REMOTE},
      {u"D:\\", DRIVE_CDROM},       {u"F:\\", DRIVE_REMOVABLE},
      {u"G:\\", DRIVE_RAMDISK},     {u"H:\\", DRIVE_FIXED},
      {u"I:\\", DRIVE_FIXED},        // a setting it does not know: the file system decides
      {u"Q:\\", DRIVE_NO_ROOT_DIR},  // a setting without a drive
      {u"E:\\", DRIVE_NO_ROOT_DIR},  // a drive whose folder is gone
      {u"", DRIVE_NO_ROOT_DIR},     {u"C:\\windows", DRIVE_NO_ROOT_DIR},  // not a root
      {u"C", DRIVE_NO_ROOT_DIR},    {u"1:\\", DRIVE_NO_ROOT_DIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.root));
    EXPECT_EQ(GetDriveTypeW(c.root), c.type);
  }
}

TEST_F(DrivesTest, ModuleFileNameIsSeenThroughTheDrives) {
  const fs::path program = fs::read_symlink("/proc/self/exe");
  // Without a drive holding the program there is no Windows path for it.
  EXPECT_EQ(GetModuleFileNameW(), u"");

  AddDrive('z', "/");
  std::u16string throughZ = u"Z:";
  for (const auto& part : program.relative_path()) {
    throughZ += u'\\';
    throughZ += platform::Utf8ToWide(part.native());
  }
  EXPECT_EQ(GetModuleFileNameW(), throughZ);

  // The drive whose folder holds the program most closely gives the letter.
  AddDrive('p', program.parent_path());
  EXPECT_EQ(GetModuleFileNameW(), u"P:\\" + platform::Utf8ToWide(program.filename().native()));
}

}  // namespace
}  // namespace qm::os

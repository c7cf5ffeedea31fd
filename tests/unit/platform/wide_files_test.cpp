/*
 * Checks that WideFileExists and WideDirectoryExists tell a file from a folder for Windows paths
 * resolved under a temporary machine root. A name matches regardless of letter case, and a
 * trailing backslash, a folder link or a bare drive root still counts as a folder. A missing
 * entry, a missing parent or an unknown drive gives false for both.
 */
#include "platform/wide_files.h"

#include <gtest/gtest.h>

#include "machine_root_fixture.h"
#include "platform/base/code_page.h"

namespace qm::platform {
namespace {

class WideFilesTest : public test::MachineRootFixture {};

TEST_F(WideFilesTest, FilesAndFoldersAreTellApart) {
  MakeFile("drive_c/windows/notepad.exe");
  // The link target is relative, so it points at drive_c/windows itself.
  std::filesystem::create_directory_symlink("windows", root_ / "drive_c/winlink");
  struct Case {
    std::u16string_view path;
    bool file;
    bool folder;
  };
  const Case cases[] = {
      {u"C:\\windows\\notepad.exe", true, false},
      {u"c:\\WINDOWS\\NOTEPAD.EXE", true, false},
      {u"C:\\windows", false, true},
      {u"C:\\windows\\", false, true},
      {u"C:\\winlink", false, true},
      {u"C:\\", false, true},
      {u"C:\\windows\\missing.exe", false, false},
      {u"C:\\missing\\notepad.exe", false, false},
      {u"Q:\\windows", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(WideFileExists(c.path), c.file);
    EXPECT_EQ(WideDirectoryExists(c.path), c.folder);
  }
}

}  // namespace
}  // namespace qm::platform

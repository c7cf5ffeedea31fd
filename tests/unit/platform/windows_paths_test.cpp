/*
 * Tests the mapping between Windows paths and host paths inside a temporary machine root, where
 * each drive letter leads to a host folder. ResolveWindowsPath matches names without regard to
 * case and keeps the spelling of missing parts. Its error code tells a missing last name from a
 * missing or non-folder step on the way. HostPathToWindows goes the other way, picking the drive
 * whose folder holds the path most closely. NativeFilePath and DriveFolder give the resolved host
 * path and a drive's folder to callers.
 */
#include "platform/host/windows_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "machine_root_fixture.h"
#include "platform/base/code_page.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

class WindowsPathsTest : public test::MachineRootFixture {
 protected:
  WindowsPathsTest() {
    MakeFile("drive_c/windows/system32/drivers/etc/hosts");
    MakeFile("drive_c/windows/win.ini");
    MakeFolder("drive_c/Program Files");
    MakeFile("drive_c/Caf\xC3\xA9/\xC3\xBF.txt");  // "Café/ÿ.txt"
    // Two folders that differ only in case fix which one a case-insensitive lookup picks.
    MakeFolder("drive_c/Twin");
    MakeFolder("drive_c/TWIN");
    AddDrive('e', "../nowhere");  // a drive whose folder is gone
  }
};

TEST_F(WindowsPathsTest, ResolvesDrivePaths) {
  struct Case {
    std::u16string_view windows;
    const char* host;  // below the machine root
    uint32_t error;
  };
  const Case cases[] = {
      {u"C:\\windows\\system32", "drive_c/windows/system32", 0},
      {u"c:/WINDOWS/System32/DRIVERS/etc/HOSTS", "drive_c/windows/system32/drivers/etc/hosts", 0},
      {u"C:", "drive_c", 0},
      {u"C:\\", "drive_c", 0},
      {u"c:", "drive_c", 0},
      {u"C:windows", "drive_c/windows", 0},  // every drive's current folder is its root
      {u"C:\\\\windows\\.\\system32\\\\", "drive_c/windows/system32", 0},
      {u"C:\\windows\\..\\..\\..\\windows\\win.ini", "drive_c/windows/win.ini", 0},
      {u"C:\\windows\\system32\\..", "drive_c/windows", 0},
      {u"C:\\windows\\win.ini. .", "drive_c/windows/win.ini", 0},
      {u"\\\\?\\C:\\Windows\\WIN.INI", "drive_c/windows/win.ini", 0},
      {u"C:\\CAF\u00C9\\\u0178.TXT", "drive_c/Caf\xC3\xA9/\xC3\xBF.txt", 0},  // Latin-1 case
      {u"C:\\twin", "drive_c/TWIN", 0},  // of two spellings, the first in byte order
      {u"C:\\Twin", "drive_c/Twin", 0},  // an exact name always wins
      // Missing entries keep their spelling; the error tells where the path broke.
      {u"C:\\Windows\\New File.txt", "drive_c/windows/New File.txt", ERROR_FILE_NOT_FOUND},
      {u"C:\\WINDOWS\\Missing\\Deeper\\x.txt", "drive_c/windows/Missing/Deeper/x.txt",
       ERROR_PATH_NOT_FOUND},
      {u"C:\\windows\\win.ini\\x", "drive_c/windows/win.ini/x", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\C:\\windows\\x.", "drive_c/windows/x.", ERROR_FILE_NOT_FOUND},
      {u"E:\\file.txt", "nowhere/file.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.windows));
    // A non-zero seed shows whether the call really writes 0 on success.
    uint32_t error = 12345;
    const auto host = ResolveWindowsPath(c.windows, &error);
    // A partly missing path still yields a host path, and only the error says how far it exists.
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(*host, root_ / c.host);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(WindowsPathsTest, RefusesWhatIsNotAPathOfThisMachine) {
  struct Case {
    std::u16string_view windows;
    uint32_t error;
  };
  // Only absolute paths on known drives resolve. Relative, drive-less rooted and UNC forms are
  // refused. A NUL inside the view, whose length of 11 counts it, makes an invalid name rather
  // than a missing path.
  const Case cases[] = {
      {u"Q:\\windows", ERROR_PATH_NOT_FOUND},  // no such drive
      {u"windows\\win.ini", ERROR_PATH_NOT_FOUND},
      {u"\\windows", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\file", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\UNC\\server\\share", ERROR_PATH_NOT_FOUND},
      {u"", ERROR_PATH_NOT_FOUND},
      {std::u16string_view(u"C:\\win\0.ini", 11), ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.windows));
    // A zero seed shows whether the call really writes the error on refusal.
    uint32_t error = 0;
    EXPECT_FALSE(ResolveWindowsPath(c.windows, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

// The host path handed to libraries that open files themselves: the same
// answer as the resolution, and a refusal they can report.
TEST_F(WindowsPathsTest, NativeFilePathIsTheResolvedHostPath) {
  // A missing last name still gives a host path, so files about to be created can be opened.
  EXPECT_EQ(NativeFilePath(u"c:\\WINDOWS\\win.ini"), root_ / "drive_c/windows/win.ini");
  EXPECT_EQ(NativeFilePath(u"C:\\windows\\new.zip"), root_ / "drive_c/windows/new.zip");
  // The last error is cleared first, so the check sees the value NativeFilePath sets when it
  // refuses.
  SetLastError(0);
  EXPECT_FALSE(NativeFilePath(u"Q:\\x.zip").has_value());
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(WindowsPathsTest, DriveZReachesTheWholeHost) {
  AddDrive('z', "/");
  uint32_t error = 0;
  // With Z: on the host root, the rest of a Windows path is a host path, and names are matched
  // regardless of case as on any drive.
  EXPECT_EQ(ResolveWindowsPath(u"Z:\\", &error), fs::path("/"));
  // The machine's own files, reached through Z: with another case.
  const std::u16string viaZ =
      u"z:" + platform::Utf8ToWide(root_.string()) + u"\\DRIVE_C\\Windows\\Win.ini";
  // root_ keeps its forward slashes, which the resolver also takes as separators, as the c:/ case
  // shows.
  EXPECT_EQ(ResolveWindowsPath(viaZ, &error), root_ / "drive_c/windows/win.ini");
  EXPECT_EQ(error, ERROR_SUCCESS);
}

TEST_F(WindowsPathsTest, HostPathsMapToTheDriveWithTheLongestFolder) {
  // D: lies inside C:'s folder, so paths below drive_c/windows must pick D as the closer drive.
  AddDrive('d', "../drive_c/windows");
  MakeFolder("drive_c2");
  struct Case {
    const char* host;  // below the machine root
    std::u16string_view windows;
  };
  const Case cases[] = {
      {"drive_c", u"C:\\"},
      {"drive_c/", u"C:\\"},
      {"drive_c/Program Files", u"C:\\Program Files"},
      {"drive_c/Caf\xC3\xA9", u"C:\\Caf\u00E9"},
      {"drive_c/windows", u"D:\\"},
      {"drive_c/windows/system32/drivers/etc/hosts", u"D:\\system32\\drivers\\etc\\hosts"},
      {"drive_c/windows/../Program Files", u"C:\\Program Files"},
      {"dosdevices/c:/windows/win.ini", u"D:\\win.ini"},  // links are followed
      {"drive_c/not there/new.txt", u"C:\\not there\\new.txt"},
      {"drive_c2/x", u""},  // a longer name is not a folder below drive_c
      {"", u""},            // the machine root itself is on no drive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostPathToWindows(root_ / c.host), c.windows);
  }
}

TEST_F(WindowsPathsTest, HostPathsOutsideTheDrivesNeedZ) {
  // MakeFolder works relative to root_, so this folder sits beside the machine root, outside every
  // drive, and maps to nothing until Z: exists.
  MakeFolder("../outside");
  EXPECT_EQ(HostPathToWindows(temp_ / "outside"), u"");
  EXPECT_EQ(HostPathToWindows("/"), u"");

  AddDrive('z', "/");
  std::u16string expected = u"Z:";
  // The expected name comes from the canonical path, with each part joined by a backslash after
  // Z:.
  for (const auto& part : fs::canonical(temp_ / "outside").relative_path()) {
    expected += u'\\';
    expected += platform::Utf8ToWide(part.string());
  }
  EXPECT_EQ(HostPathToWindows(temp_ / "outside"), expected);
  EXPECT_EQ(HostPathToWindows("/"), u"Z:\\");
  // Even with Z: on the host root, a path inside drive_c still maps through C:, the closer drive.
  EXPECT_EQ(HostPathToWindows(root_ / "drive_c/windows"), u"C:\\windows");
}

TEST_F(WindowsPathsTest, RoundTripGivesTheSpellingOnDisk) {
  for (std::u16string_view windows :
       {u"c:/program files/", u"C:\\WINDOWS\\SYSTEM32\\drivers", u"c:\\caf\u00E9\\\u00FF.txt"}) {
    const auto host = ResolveWindowsPath(windows);
    ASSERT_TRUE(host.has_value());
    // Going to Windows and back lands on the same host path, even when the first spelling differed
    // in case.
    EXPECT_EQ(ResolveWindowsPath(HostPathToWindows(*host)), host);
  }
  // The trailing slash is dropped and each name takes its spelling on disk.
  EXPECT_EQ(HostPathToWindows(*ResolveWindowsPath(u"c:/program files/")), u"C:\\Program Files");
}

TEST_F(WindowsPathsTest, DriveFolderIsTheLinkTarget) {
  AddDrive('z', "/");
  // Drive letters match in either case, and an unmapped letter or a non-letter gives nullopt.
  EXPECT_EQ(DriveFolder(u'C'), root_ / "drive_c");
  EXPECT_EQ(DriveFolder(u'c'), root_ / "drive_c");
  EXPECT_EQ(DriveFolder(u'z'), fs::path("/"));
  EXPECT_EQ(DriveFolder(u'q'), std::nullopt);
  EXPECT_EQ(DriveFolder(u'1'), std::nullopt);
}

}  // namespace
}  // namespace qm::os

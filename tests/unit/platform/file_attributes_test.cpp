/*
 * Tests how GetFileAttributesW derives attributes for paths under the machine root. The directory
 * or archive bit comes from the file type, read-only from the owner's write permission, and hidden
 * from a leading dot. A readable user.DOSATTRIB value overrides hidden and can add system. Paths
 * resolve without regard to case and through folder links. A failure returns
 * INVALID_FILE_ATTRIBUTES and sets a last error that separates a missing file from a missing
 * folder.
 */
#include "platform/os/file_attributes.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "machine_root_fixture.h"
#include "platform/base/code_page.h"
#include "platform/os/last_error.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// Plain files are expected to carry only the archive bit, so every file case starts from kFile.
constexpr uint32_t kFile = FILE_ATTRIBUTE_ARCHIVE;
constexpr uint32_t kFolder = FILE_ATTRIBUTE_DIRECTORY;

class FileAttributesTest : public test::MachineRootFixture {};

TEST_F(FileAttributesTest, AttributesComeFromTypeModeAndName) {
  MakeFile("drive_c/file.txt");
  MakeFolder("drive_c/Folder");
  fs::permissions(MakeFile("drive_c/readonly.txt"), fs::perms(0444));
  fs::permissions(MakeFolder("drive_c/ReadOnlyFolder"), fs::perms(0555));
  // Only the owner's permission counts.
  fs::permissions(MakeFile("drive_c/othersmaywrite.txt"), fs::perms(0466));
  MakeFile("drive_c/.profile");
  MakeFolder("drive_c/.config");
  fs::create_directory_symlink("Folder", root_ / "drive_c/FolderLink");

  struct Case {
    std::u16string_view path;
    uint32_t attributes;
  };
  const Case cases[] = {
      {u"C:\\file.txt", kFile},
      {u"C:\\FILE.TXT", kFile},
      {u"C:\\folder", kFolder},
      {u"C:\\", kFolder},
      {u"C:\\readonly.txt", kFile | FILE_ATTRIBUTE_READONLY},
      {u"C:\\ReadOnlyFolder\\", kFolder | FILE_ATTRIBUTE_READONLY},
      {u"C:\\othersmaywrite.txt", kFile | FILE_ATTRIBUTE_READONLY},
      {u"C:\\.profile", kFile | FILE_ATTRIBUTE_HIDDEN},
      {u"C:\\.Config", kFolder | FILE_ATTRIBUTE_HIDDEN},
      {u"C:\\FolderLink", kFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    EXPECT_EQ(GetFileAttributesW(c.path), c.attributes);
  }
}

TEST_F(FileAttributesTest, FailuresSetTheLastError) {
  MakeFile("drive_c/file.txt");
  fs::create_symlink("gone.txt", root_ / "drive_c/dangling");
  struct Case {
    std::u16string_view path;
    uint32_t error;
  };
  // A file used as a folder, an unknown drive letter and a path without a drive all count as a
  // missing path; a dangling link counts as a missing file.
  const Case cases[] = {
      {u"C:\\missing.txt", ERROR_FILE_NOT_FOUND}, {u"C:\\missing\\file.txt", ERROR_PATH_NOT_FOUND},
      {u"C:\\file.txt\\x", ERROR_PATH_NOT_FOUND}, {u"C:\\dangling", ERROR_FILE_NOT_FOUND},
      {u"Q:\\file.txt", ERROR_PATH_NOT_FOUND},    {u"file.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(FileAttributesTest, HiddenAndSystemComeFromTheDosAttribute) {
  // Probe first: some temporary file systems refuse user attributes.
  const fs::path probe = MakeFile("drive_c/probe");
  // The probe writes a zero value first, so a file system that refuses user attributes skips the
  // test instead of failing every case.
  if (setxattr(probe.c_str(), "user.DOSATTRIB", "0x0", 3, 0) != 0) {
    GTEST_SKIP() << "the file system refuses user extended attributes (errno " << errno << ")";
  }

  struct Case {
    const char* name;
    std::string value;
    uint32_t attributes;
  };
  // Values are hex text with an optional 0x or 0X, where 0x2 means hidden and 0x4 means system. A
  // value that does not parse, or that exceeds 32 bits, is ignored and the dot rule decides hidden
  // again, so ".garbage" is hidden and "garbage" is not.
  const Case cases[] = {
      {"plain", "0x2", kFile | FILE_ATTRIBUTE_HIDDEN},
      {"both", "0x6", kFile | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"upper", "0X4", kFile | FILE_ATTRIBUTE_SYSTEM},
      {"nodigits", "2", kFile | FILE_ATTRIBUTE_HIDDEN},
      // Read-only comes from the mode, not from the attribute.
      {"readonlybit", "0x21", kFile},
      // Present but clear: a dot name is then not hidden.
      {".cleared", "0x0", kFile},
      {".system", "0x4", kFile | FILE_ATTRIBUTE_SYSTEM},
      // Samba's form: the text, a zero, then a binary record.
      {"samba", std::string("0x22\0\x03\x00\xff\xff", 9), kFile | FILE_ATTRIBUTE_HIDDEN},
      // Unreadable values count as absent.
      {".garbage", "hidden", kFile | FILE_ATTRIBUTE_HIDDEN},
      {"garbage", "zz", kFile},
      {"toowide", "0x100000002", kFile},
      {"empty", "", kFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = MakeFile(std::string("drive_c/") + c.name);
    ASSERT_EQ(setxattr(file.c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0), 0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\" + platform::Utf8ToWide(c.name)), c.attributes);
  }

  const fs::path folder = MakeFolder("drive_c/HiddenFolder");
  ASSERT_EQ(setxattr(folder.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\HiddenFolder"), kFolder | FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace
}  // namespace qm::os

/*
 * Exercises the os layer's Win32-style file calls against a machine root whose drive_c folder
 * serves as drive C:. Each test lays out host files with the fixture helpers, then calls
 * CreateFileW, ReadFile, WriteFile, SetFilePointerEx, the attribute calls or the whole-file
 * helpers with Windows paths. It checks three things: the return value, what GetLastError holds
 * afterwards, and what the host file system looks like. The DOS hidden and system bits live in the
 * user.DOSATTRIB extended attribute, so tests that depend on them first probe whether the host
 * file system accepts user attributes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "machine_root_fixture.h"
#include "platform/base/code_page.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/win32_errors.h"
#include "support/temp_folder.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// Tests address host files by paths relative to the machine root, such as "drive_c/x", and address
// the emulated API by the matching "C:\\x".
class FilesIoTest : public test::MachineRootFixture {
 protected:
  // Creates the file through temp_ under its root/ subfolder and returns the host path, so a test
  // can change its mode, link to it or set attributes on it.
  fs::path Write(std::string_view relative, std::string_view bytes) const {
    return temp_.WriteFile("root/" + std::string(relative), bytes);
  }
  std::string Read(std::string_view relative) const {
    return test::ReadFileBytes(root_ / relative);
  }
  // Reads with a single ReadFile call of at most 64 bytes from the handle's current position, so
  // it only suits the short contents used here; the string is cut to the count actually read.
  static std::string ReadAll(HANDLE file) {
    std::string text(64, '\0');
    uint32_t got = 0;
    EXPECT_TRUE(ReadFile(file, text.data(), static_cast<uint32_t>(text.size()), &got));
    text.resize(got);
    return text;
  }
  // The user.DOSATTRIB bytes of a host file; nothing when it has none.
  static std::optional<std::string> DosAttributeBytes(const fs::path& file) {
    // getxattr returns -1 both when the attribute is absent and when it exceeds 64 bytes; both
    // cases give nullopt.
    char buffer[64];
    const ssize_t size = getxattr(file.c_str(), "user.DOSATTRIB", buffer, sizeof buffer);
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
  }
  // Sets the three bytes "0x0" on a fresh probe file; failure means the file system refuses user
  // attributes, so hidden and system cannot be stored there. Each call rewrites the same probe
  // file.
  bool UserAttributesWork() const {
    const fs::path probe = Write("probe", "");
    return setxattr(probe.c_str(), "user.DOSATTRIB", "0x0", 3, 0) == 0;
  }
};

// Every row uses its own file name, so one case's leftovers never affect another.
TEST_F(FilesIoTest, DispositionsCreateOpenAndTruncate) {
  struct Case {
    const char* name;
    uint32_t disposition;
    bool exists;
    bool opens;
    uint32_t error;
    const char* contentAfter;  // nullptr: no file
  };
  // The error column is GetLastError after the call, even on success: CREATE_ALWAYS and
  // OPEN_ALWAYS on an existing file succeed yet report ERROR_ALREADY_EXISTS. A content of "" means
  // the file was created empty or truncated.
  const Case cases[] = {
      {"new-missing", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {"new-existing", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {"always-missing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {"always-existing", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {"open-missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"open-existing", OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {"openalways-missing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {"openalways-existing", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {"truncate-missing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"truncate-existing", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = std::string("drive_c/") + c.name;
    if (c.exists) Write(relative, "old");
    // A sentinel that no call sets, so an expected ERROR_SUCCESS proves the call cleared the error
    // itself.
    SetLastError(12345);
    const HANDLE file = CreateFileW(u"C:\\" + platform::AnsiToWide(c.name),
                                    GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    // A failed open must not leave a file behind.
    if (c.contentAfter == nullptr) {
      EXPECT_FALSE(fs::exists(root_ / relative));
    } else {
      EXPECT_EQ(Read(relative), c.contentAfter);
    }
  }
}

TEST_F(FilesIoTest, PathsResolveThroughTheDrives) {
  Write("drive_c/Program Files/App/Setup.INI", "app");
  MakeFolder("drive_c/Folder");
  // A link out of drive_c, as Wine makes for the user's desktop.
  temp_.WriteFile("outside/desk.txt", "outside");
  // Links from drive_c to places outside the machine are followed when a file is opened, as the
  // Desktop row shows.
  fs::create_directory_symlink(temp_.Path() / "outside", root_ / "drive_c/Desktop");

  struct Case {
    std::u16string_view path;
    uint32_t error;  // ERROR_SUCCESS: opens and reads `content`
    const char* content;
  };
  // Names match case-insensitively, and both slash kinds are accepted. A missing last component
  // gives ERROR_FILE_NOT_FOUND, while a missing folder on the way or an unknown drive gives
  // ERROR_PATH_NOT_FOUND. Folders, including the bare drive and the drive root, refuse to open
  // with ERROR_ACCESS_DENIED.
  const Case cases[] = {
      {u"C:\\Program Files\\App\\Setup.INI", ERROR_SUCCESS, "app"},
      {u"c:/PROGRAM FILES/app/setup.ini", ERROR_SUCCESS, "app"},
      {u"C:\\Desktop\\desk.txt", ERROR_SUCCESS, "outside"},
      {u"C:\\Program Files\\App\\missing.ini", ERROR_FILE_NOT_FOUND, nullptr},
      {u"C:\\Program Files\\Missing\\Setup.INI", ERROR_PATH_NOT_FOUND, nullptr},
      {u"Q:\\Setup.INI", ERROR_PATH_NOT_FOUND, nullptr},
      {u"C:", ERROR_ACCESS_DENIED, nullptr},  // folders do not open
      {u"C:\\", ERROR_ACCESS_DENIED, nullptr},
      {u"C:\\folder", ERROR_ACCESS_DENIED, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    SetLastError(12345);
    const HANDLE file = CreateFileW(c.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(GetLastError(), c.error);
    // Only a successful open yields a handle to read and close; every failure must return
    // INVALID_HANDLE_VALUE.
    if (c.error == ERROR_SUCCESS) {
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      EXPECT_EQ(ReadAll(file), c.content);
      EXPECT_TRUE(CloseHandle(file));
    } else {
      EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    }
  }
}

TEST_F(FilesIoTest, RefusesWhatWindowsRefuses) {
  fs::permissions(Write("drive_c/readonly.txt", "keep"), fs::perms(0444));
  fs::create_symlink(temp_.Path() / "created-through-link", root_ / "drive_c/dangling");
  // A FIFO on the host, reached as C:\pipe.
  ASSERT_EQ(mkfifo((root_ / "drive_c/pipe").c_str(), 0666), 0);

  struct Case {
    const char* name;
    std::u16string_view path;
    uint32_t access;
    uint32_t disposition;
    uint32_t error;
  };
  // TRUNCATE_EXISTING without GENERIC_WRITE, and a disposition of 0, are rejected as bad
  // parameters before the file is touched.
  const Case cases[] = {
      // Read-only holds for the superuser the tests run as.
      {"write read-only", u"C:\\readonly.txt", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"replace read-only", u"C:\\readonly.txt", GENERIC_READ, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {"truncate without write", u"C:\\readonly.txt", GENERIC_READ, TRUNCATE_EXISTING,
       ERROR_INVALID_PARAMETER},
      {"bad disposition", u"C:\\readonly.txt", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
      // Creating through a dangling link would put a file outside the machine.
      {"dangling link", u"C:\\dangling", GENERIC_WRITE, OPEN_ALWAYS, ERROR_FILE_NOT_FOUND},
      // A pipe would block the open or the reader; only plain files open.
      {"pipe", u"C:\\pipe", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(12345);
    EXPECT_EQ(CreateFileW(c.path, c.access, 0, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // None of the refused calls may have changed the read-only file.
  EXPECT_EQ(Read("drive_c/readonly.txt"), "keep");
  EXPECT_FALSE(fs::exists(temp_.Path() / "created-through-link"));

  // Reading a read-only file is fine.
  const HANDLE file = CreateFileW(u"C:\\readonly.txt", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(file), "keep");
  EXPECT_TRUE(CloseHandle(file));
}

// Worked positions for the 11-byte file: FILE_END with -5 gives 6, so reading yields "world".
// FILE_BEGIN with 0, then reading five bytes, leaves the pointer at 5, and FILE_CURRENT with +1
// gives 6.
TEST_F(FilesIoTest, ReadWriteSeekAndSize) {
  const HANDLE file = CreateFileW(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  uint32_t done = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &done));
  EXPECT_EQ(done, 11u);

  uint64_t size = 0;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size, 11u);

  int64_t position = -1;
  ASSERT_TRUE(SetFilePointerEx(file, -5, &position, FILE_END));
  EXPECT_EQ(position, 6);
  EXPECT_EQ(ReadAll(file), "world");
  ASSERT_TRUE(SetFilePointerEx(file, 0, &position, FILE_BEGIN));
  char head[5];
  ASSERT_TRUE(ReadFile(file, head, sizeof head, &done));
  EXPECT_EQ(std::string(head, done), "hello");
  ASSERT_TRUE(SetFilePointerEx(file, 1, &position, FILE_CURRENT));
  EXPECT_EQ(position, 6);
  // Reading at the end succeeds with nothing read.
  ASSERT_TRUE(SetFilePointerEx(file, 0, nullptr, FILE_END));
  // Set to a nonzero value so the check proves a read at end of file writes 0 rather than leaving
  // the count unchanged.
  done = 99;
  EXPECT_TRUE(ReadFile(file, head, sizeof head, &done));
  EXPECT_EQ(done, 0u);

  SetLastError(0);
  // A move to a negative position fails, and so does a move method outside FILE_BEGIN,
  // FILE_CURRENT and FILE_END; both report ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SetFilePointerEx(file, -1, &position, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetFilePointerEx(file, 0, &position, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(Read("drive_c/data.bin"), "hello world");
}

// Share mode 0 does not stop the second open; the two handles are distinct and each is limited to
// the access it asked for.
TEST_F(FilesIoTest, HandlesAnswerForTheirAccessAndKind) {
  Write("drive_c/file.txt", "text");
  const HANDLE reader = CreateFileW(u"C:\\file.txt", GENERIC_READ, 0, OPEN_EXISTING);
  const HANDLE writer = CreateFileW(u"C:\\file.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_NE(reader, writer);
  char byte = 0;
  uint32_t done = 0;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(writer, &byte, 1, &done));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Only a handle open for writing flushes, as on Windows.
  EXPECT_FALSE(FlushFileBuffers(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(FlushFileBuffers(writer));
  // A file handle is no listing.
  EXPECT_FALSE(FindClose(reader));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ReadFile(reader, &byte, 1, &done));
  EXPECT_EQ(byte, 't');

  EXPECT_TRUE(CloseHandle(reader));
  EXPECT_TRUE(CloseHandle(writer));
  SetLastError(0);
  // After closing, every call on the old value, including a second close, fails with
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(ReadFile(reader, &byte, 1, &done));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(reader));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FlushFileBuffers(writer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A new handle never takes a closed one's number.
  const HANDLE again = CreateFileW(u"C:\\file.txt", GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_NE(again, reader);
  EXPECT_NE(again, writer);
  EXPECT_TRUE(CloseHandle(again));
}

// FILE_ATTRIBUTE_READONLY is applied on disk, yet the creating handle keeps its write access.
// ARCHIVE is always reported, and HIDDEN only when user attributes can be stored.
TEST_F(FilesIoTest, NewFileTakesTheAttributesAskedFor) {
  const HANDLE file = CreateFileW(u"C:\\made.txt", GENERIC_WRITE, 0, CREATE_NEW,
                                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  uint32_t done = 0;
  EXPECT_TRUE(WriteFile(file, "still writable", 14, &done));  // the handle keeps its access
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(Read("drive_c/made.txt"), "still writable");
  const uint32_t expected = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY |
                            (UserAttributesWork() ? FILE_ATTRIBUTE_HIDDEN : 0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\made.txt"), expected);
}

// maxSize is an inclusive bound: the 10-byte file reads with 10 but fails with 9 as
// ERROR_FILE_TOO_LARGE, and an empty file reads with 0.
TEST_F(FilesIoTest, ReadFileContentsIsBounded) {
  Write("drive_c/ten.txt", "0123456789");
  Write("drive_c/empty.txt", "");
  MakeFolder("drive_c/folder");
  // /dev/zero never reaches end of file; the emulated call must refuse it instead of reading up to
  // the 1 MiB bound.
  fs::create_symlink("/dev/zero", root_ / "drive_c/endless");

  struct Case {
    std::u16string_view path;
    uint64_t maxSize;
    uint32_t error;  // ERROR_SUCCESS: reads `content`
    const char* content;
  };
  const Case cases[] = {
      {u"C:\\TEN.txt", 10, ERROR_SUCCESS, "0123456789"},
      {u"C:\\ten.txt", UINT64_MAX, ERROR_SUCCESS, "0123456789"},
      {u"C:\\ten.txt", 9, ERROR_FILE_TOO_LARGE, nullptr},
      {u"C:\\empty.txt", 0, ERROR_SUCCESS, ""},
      {u"C:\\missing.txt", 10, ERROR_FILE_NOT_FOUND, nullptr},
      {u"C:\\missing\\x.txt", 10, ERROR_PATH_NOT_FOUND, nullptr},
      {u"C:\\folder", 10, ERROR_ACCESS_DENIED, nullptr},
      // A device never ends; it is refused rather than read to the bound.
      {u"C:\\endless", 1 << 20, ERROR_ACCESS_DENIED, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    // The output is seeded with junk, so success must replace it and failure must leave it empty.
    std::vector<uint8_t> bytes{1, 2, 3};
    SetLastError(12345);
    const bool read = ReadFileContentsW(c.path, c.maxSize, bytes);
    EXPECT_EQ(read, c.error == ERROR_SUCCESS);
    if (read) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_TRUE(bytes.empty());
    }
  }
}

// The host mode 0640 and the stored attribute "0x6" must survive the replacement.
TEST_F(FilesIoTest, ReplaceFileContentsKeepsWhatTheOldFileHad) {
  const fs::path hosts = Write("drive_c/windows/hosts", "old");
  fs::permissions(hosts, fs::perms(0640));
  const bool withAttributes = UserAttributesWork();
  if (withAttributes) {
    ASSERT_EQ(setxattr(hosts.c_str(), "user.DOSATTRIB", "0x6", 3, 0), 0);
  }

  ASSERT_TRUE(ReplaceFileContentsW(u"C:\\WINDOWS\\hosts", "new"));
  EXPECT_EQ(Read("drive_c/windows/hosts"), "new");
  EXPECT_EQ(fs::status(hosts).permissions(), fs::perms(0640));
  if (withAttributes) {
    EXPECT_EQ(DosAttributeBytes(hosts), "0x6");
  }

  // A link is written through and stays a link.
  temp_.WriteFile("outside/target.ini", "old");
  // The write goes to the link's target outside drive_c, and the link itself stays a link.
  fs::create_symlink(temp_.Path() / "outside/target.ini", root_ / "drive_c/link.ini");
  ASSERT_TRUE(ReplaceFileContentsW(u"C:\\link.ini", "through"));
  EXPECT_TRUE(fs::is_symlink(root_ / "drive_c/link.ini"));
  EXPECT_EQ(test::ReadFileBytes(temp_.Path() / "outside/target.ini"), "through");

  // When no file exists, one is created.
  ASSERT_TRUE(ReplaceFileContentsW(u"C:\\windows\\fresh.txt", "made"));
  EXPECT_EQ(Read("drive_c/windows/fresh.txt"), "made");

  fs::permissions(Write("drive_c/locked.txt", "locked"), fs::perms(0444));
  struct Case {
    std::u16string_view path;
    uint32_t error;
  };
  const Case failures[] = {
      {u"C:\\locked.txt", ERROR_ACCESS_DENIED},
      {u"C:\\windows", ERROR_ACCESS_DENIED},
      {u"C:\\missing\\file.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    SetLastError(0);
    EXPECT_FALSE(ReplaceFileContentsW(c.path, "x"));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(Read("drive_c/locked.txt"), "locked");
  EXPECT_FALSE(fs::exists(root_ / "drive_c/missing"));
}

// Read-only is expressed through host mode bits and never stored in the attribute text.
// READONLY|HIDDEN gives mode 0444 and "0x2", and HIDDEN|SYSTEM gives "0x6", hex text of just those
// two bits.
TEST_F(FilesIoTest, SetFileAttributesRoundTrip) {
  const fs::path file = Write("drive_c/file.txt", "x");
  fs::permissions(file, fs::perms(0664));
  const bool withAttributes = UserAttributesWork();

  ASSERT_TRUE(SetFileAttributesW(u"C:\\FILE.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Read-only takes every write bit away.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0444));
  if (withAttributes) {
    EXPECT_EQ(DosAttributeBytes(file), "0x2");  // ASCII, no zero byte
    EXPECT_EQ(GetFileAttributesW(u"C:\\file.txt"),
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\file.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(DosAttributeBytes(file), "0x6");
  }

  // Writable gives the owner's write bit back; neither hidden nor system
  // removes the attribute.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\file.txt", FILE_ATTRIBUTE_NORMAL));
  // Clearing read-only restores only the owner's write bit, so 0444 becomes 0644, not the earlier
  // 0664. With no hidden or system bit left, the attribute is removed entirely.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  EXPECT_EQ(DosAttributeBytes(file), std::nullopt);
  EXPECT_EQ(GetFileAttributesW(u"C:\\file.txt"), FILE_ATTRIBUTE_ARCHIVE);

  if (withAttributes) {
    // A dot name is hidden by default; clearing hidden must stick.
    Write("drive_c/.profile", "x");
    // A name starting with a dot reads as hidden without any stored attribute, so clearing hidden
    // has to be recorded rather than just dropping the attribute.
    ASSERT_EQ(GetFileAttributesW(u"C:\\.profile"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\.profile", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\.profile"), FILE_ATTRIBUTE_ARCHIVE);

    const fs::path folder = MakeFolder("drive_c/Folder");
    // A folder reports FILE_ATTRIBUTE_DIRECTORY, with no ARCHIVE, plus whatever bits were stored.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Folder", FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(DosAttributeBytes(folder), "0x4");
    EXPECT_EQ(GetFileAttributesW(u"C:\\Folder"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM);
  }

  // A missing file reports ERROR_FILE_NOT_FOUND, while a missing parent folder reports
  // ERROR_PATH_NOT_FOUND.
  SetLastError(0);
  EXPECT_FALSE(SetFileAttributesW(u"C:\\missing.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetFileAttributesW(u"C:\\missing\\x.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesIoTest, AnsiAttributeCallsGoThroughTheCodePage) {
  const fs::path file = Write("drive_c/Caf\xC3\xA9.txt", "x");  // "Café.txt" on disk
  // The 8-bit name is converted through the code page before matching, and matching is
  // case-insensitive across the accented letter too.
  ASSERT_TRUE(SetFileAttributesA("C:\\CAF\xC9.TXT", FILE_ATTRIBUTE_READONLY));  // Windows-1252
  EXPECT_EQ(GetFileAttributesA("c:\\caf\xE9.txt"),
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
  SetLastError(0);
  // An unaccented spelling does not match the accented host name.
  EXPECT_EQ(GetFileAttributesA("C:\\Cafe.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace qm::os

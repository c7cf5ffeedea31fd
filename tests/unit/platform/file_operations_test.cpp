/*
 * Tests delete, folder creation and removal, copy, move, and long and short path names, all
 * reached through Windows paths under the machine root. Each test lays out files under drive_c,
 * calls the operation and checks the return value, the last error and what is left on disk, since
 * a failed call must change nothing. ExpectFailures runs many paths through one call, and Names
 * and Exists inspect folders without following links. Some tests skip when the file system lacks
 * immutable flags, user attributes or a second device.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "machine_root_fixture.h"
#include "platform/base/code_page.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/win32_errors.h"
#include "support/immutable_flag.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// A failing call: false, the expected last error, and (where it matters)
// nothing changed on disk.
struct ErrorCase {
  std::u16string_view Path;
  uint32_t Error;
};

class FileOperationsTest : public test::MachineRootFixture {
 protected:
  // Maps a path under C: to its host path inside drive_c; C("") is the drive's own folder.
  fs::path C(std::string_view relative) const { return root_ / "drive_c" / relative; }

  fs::path WriteC(std::string_view relative, std::string_view bytes) const {
    // Unlike MakeFile it writes the given bytes, and it returns the host path; the relative path
    // is spelled from the temporary folder down.
    return temp_.WriteFile("root/drive_c/" + std::string(relative), bytes);
  }

  // Runs each case through `call` and checks its failure.
  void ExpectFailures(const std::function<bool(std::u16string_view)>& call,
                      std::initializer_list<ErrorCase> cases) {
    for (const ErrorCase& c : cases) {
      SCOPED_TRACE(platform::WideToUtf8(c.Path));
      // Cleared before each call, so a stale error from an earlier case cannot pass for this one.
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(call(c.Path));
      EXPECT_EQ(GetLastError(), c.Error);
    }
  }

  // The names in a folder, to see that nothing was left behind.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // symlink_status does not follow links, so a dangling link still counts as existing.
  static bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }
};

// --- DeleteFileW ---

TEST_F(FileOperationsTest, DeleteFileRemovesFilesAndLinksOnly) {
  MakeFile("drive_c/plain.txt");
  MakeFile("drive_c/Folder/Mixed.Case");
  // The link target lives outside the machine and is read-only, so deleting through the link must
  // remove only the link.
  const fs::path outside = temp_.WriteFile("outside.txt", "keep");
  fs::permissions(outside, fs::perms(0444));
  fs::create_symlink(outside, C("link.txt"));
  fs::create_symlink("nowhere", C("dangling"));

  for (const char16_t* path :
       {u"C:\\plain.txt", u"c:\\FOLDER\\mixed.case", u"C:\\link.txt", u"C:\\dangling"}) {
    SCOPED_TRACE(platform::WideToUtf8(path));
    EXPECT_TRUE(DeleteFileW(path));
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_FALSE(Exists(C("link.txt")));
  EXPECT_FALSE(Exists(C("dangling")));
  // The link went, its read-only target outside stays as it was.
  EXPECT_EQ(test::ReadFileBytes(outside), "keep");
}

TEST_F(FileOperationsTest, DeleteFileFailures) {
  MakeFolder("drive_c/folder");
  fs::permissions(MakeFile("drive_c/readonly.txt"), fs::perms(0444));
  // Folders and the drive root are denied rather than reported missing, and a read-only file is
  // denied even though its folder is writable.
  ExpectFailures(DeleteFileW, {
                                  {u"C:\\missing.txt", ERROR_FILE_NOT_FOUND},
                                  {u"C:\\missing\\file.txt", ERROR_PATH_NOT_FOUND},
                                  {u"C:\\folder", ERROR_ACCESS_DENIED},
                                  {u"C:\\", ERROR_ACCESS_DENIED},
                                  {u"C:\\readonly.txt", ERROR_ACCESS_DENIED},
                                  {u"Q:\\file.txt", ERROR_PATH_NOT_FOUND},
                                  {u"relative.txt", ERROR_PATH_NOT_FOUND},
                              });
  EXPECT_TRUE(fs::is_directory(C("folder")));
  EXPECT_TRUE(fs::exists(C("readonly.txt")));
}

TEST_F(FileOperationsTest, DeleteFileOfAnUndeletableFileIsDenied) {
  const fs::path file = MakeFile("drive_c/locked.txt");
  // IsSet tells whether the immutable flag could be set; without it the file would be deletable,
  // so the denial cannot be tested.
  test::ImmutableGuard immutable(file);
  if (!immutable.IsSet()) GTEST_SKIP() << "the file system has no immutable flag";
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(DeleteFileW(u"C:\\locked.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(file));
}

// The 8-bit forms take Windows-1252 paths; names on disk are UTF-8.
TEST_F(FileOperationsTest, AnsiFormsConvertFromTheCodePage) {
  // Names on disk are created in UTF-8, while the 8-bit calls pass the code page's single byte for
  // the same character.
  MakeFile("drive_c/caf\xC3\xA9.txt");
  MakeFolder("drive_c/na\xC3\xAFve");
  EXPECT_TRUE(DeleteFileA("C:\\caf\xE9.txt"));
  EXPECT_TRUE(RemoveDirectoryA("C:\\na\xEFve"));
  EXPECT_FALSE(Exists(C("caf\xC3\xA9.txt")));
  EXPECT_FALSE(Exists(C("na\xC3\xAFve")));
  // The name converted back to the code page no longer exists after the delete above, so the
  // failure must be file not found.
  ExpectFailures([](std::u16string_view path) { return DeleteFileA(platform::WideToAnsi(path)); },
                 {{u"C:\\caf\u00E9.txt", ERROR_FILE_NOT_FOUND}});
}

// --- Folders ---

TEST_F(FileOperationsTest, CreateDirectory) {
  MakeFolder("drive_c/Existing");
  MakeFile("drive_c/file.txt");
  // Existing parts of the path match without regard to case, and the new folder is created as
  // spelled.
  EXPECT_TRUE(CreateDirectoryW(u"C:\\existing\\New Folder"));
  EXPECT_TRUE(fs::is_directory(C("Existing/New Folder")));

  // Any existing entry gives already exists, whether a file, the drive root or a folder named with
  // a trailing separator; a missing parent, or a file used as a parent, gives path not found.
  ExpectFailures(CreateDirectoryW, {
                                       {u"C:\\Existing", ERROR_ALREADY_EXISTS},
                                       {u"C:\\EXISTING\\new folder\\", ERROR_ALREADY_EXISTS},
                                       {u"C:\\file.txt", ERROR_ALREADY_EXISTS},
                                       {u"C:\\", ERROR_ALREADY_EXISTS},
                                       {u"C:\\missing\\new", ERROR_PATH_NOT_FOUND},
                                       {u"C:\\file.txt\\new", ERROR_PATH_NOT_FOUND},
                                       {u"Q:\\new", ERROR_PATH_NOT_FOUND},
                                   });
}

TEST_F(FileOperationsTest, RemoveDirectoryRemovesEmptyFoldersAndFolderLinks) {
  MakeFolder("drive_c/empty");
  MakeFile("drive_c/target/inside.txt");
  fs::create_directory_symlink("target", C("folderlink"));

  // A trailing separator and a different case are both accepted.
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\EMPTY\\"));
  EXPECT_FALSE(Exists(C("empty")));
  // The link goes; the folder it shows and its content stay.
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\folderlink"));
  EXPECT_FALSE(Exists(C("folderlink")));
  EXPECT_TRUE(fs::exists(C("target/inside.txt")));
}

TEST_F(FileOperationsTest, RemoveDirectoryFailures) {
  MakeFile("drive_c/full/file.txt");
  MakeFile("drive_c/file.txt");
  fs::create_symlink("file.txt", C("filelink"));
  // A file, or a link to a file, gives ERROR_DIRECTORY. A missing last part gives file not found,
  // while a missing folder before it gives path not found.
  ExpectFailures(RemoveDirectoryW, {
                                       {u"C:\\full", ERROR_DIR_NOT_EMPTY},
                                       {u"C:\\file.txt", ERROR_DIRECTORY},
                                       {u"C:\\filelink", ERROR_DIRECTORY},
                                       {u"C:\\missing", ERROR_FILE_NOT_FOUND},
                                       {u"C:\\missing\\deeper", ERROR_PATH_NOT_FOUND},
                                   });
  EXPECT_TRUE(fs::exists(C("full/file.txt")));
  EXPECT_TRUE(fs::is_symlink(C("filelink")));

  // A drive's own folder is never removed, even when it is empty.
  fs::remove_all(C("full"));
  fs::remove(C("file.txt"));
  fs::remove(C("filelink"));
  // Both spellings of the root are refused even though the drive is now empty, so emptiness is not
  // what stops them.
  ExpectFailures(RemoveDirectoryW, {{u"C:\\", ERROR_ACCESS_DENIED}, {u"c:", ERROR_ACCESS_DENIED}});
  EXPECT_TRUE(fs::is_directory(C("")));
}

// --- CopyFileW ---

TEST_F(FileOperationsTest, CopyFileTakesContentPermissionsTimesAndAttributes) {
  // The content starts with a zero byte, so a copy that handled the data as a C string would cut
  // it short.
  const fs::path source = WriteC("Source.bin", std::string("\0\x01text", 6));
  fs::permissions(source, fs::perms(0640));
  // Access time comes first and modification time second, as utimensat expects; only the
  // modification time is checked on the copy.
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  fs::permissions(WriteC("readonly.txt", "r"), fs::perms(0444));

  // The case differs from the source's name on disk, and the copy is created with the spelling
  // given.
  EXPECT_TRUE(CopyFileW(u"C:\\source.bin", u"C:\\Copy.bin", true));
  EXPECT_EQ(test::ReadFileBytes(C("Copy.bin")), std::string("\0\x01text", 6));
  EXPECT_EQ(fs::status(C("Copy.bin")).permissions(), fs::perms(0640));
  struct stat copied {};
  ASSERT_EQ(stat(C("Copy.bin").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1200000000);

  EXPECT_TRUE(CopyFileW(u"C:\\readonly.txt", u"C:\\readonly copy.txt", true));
  EXPECT_EQ(GetFileAttributesW(u"C:\\readonly copy.txt"),
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  // No temporary or partial file remains beside the copies.
  EXPECT_EQ(Names(C("")),
            (std::set<std::string>{"Source.bin", "Copy.bin", "readonly.txt", "readonly copy.txt"}));
}

TEST_F(FileOperationsTest, CopyFileTakesHiddenAndSystemAlong) {
  const fs::path probe = MakeFile("drive_c/probe");
  // 0x6 sets both hidden and system; if the file system refuses it, the first case cannot be built
  // at all.
  if (setxattr(probe.c_str(), "user.DOSATTRIB", "0x6", 3, 0) != 0) {
    GTEST_SKIP() << "the file system keeps no user attributes";
  }
  MakeFile("drive_c/.dotted");  // hidden by its name alone
  struct Case {
    std::u16string_view From;
    std::u16string_view To;
    uint32_t Attributes;
  };
  // In the second case the copy's name has no leading dot, so a hidden bit on it shows the
  // name-derived attribute was carried along.
  const Case cases[] = {
      {u"C:\\probe", u"C:\\system copy", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {u"C:\\.dotted", u"C:\\visible name", FILE_ATTRIBUTE_HIDDEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.To));
    EXPECT_TRUE(CopyFileW(c.From, c.To, true));
    EXPECT_EQ(GetFileAttributesW(c.To), FILE_ATTRIBUTE_ARCHIVE | c.Attributes);
  }
}

TEST_F(FileOperationsTest, CopyFileReplacesOnlyWhatItMay) {
  WriteC("new.txt", "new");
  WriteC("old.txt", "old");
  fs::permissions(WriteC("readonly.txt", "ro"), fs::perms(0444));
  MakeFolder("drive_c/folder");

  // Replacing a file whose name differs only in case writes into the existing name.
  EXPECT_TRUE(CopyFileW(u"C:\\new.txt", u"C:\\OLD.TXT", false));
  EXPECT_EQ(test::ReadFileBytes(C("old.txt")), "new");
  EXPECT_FALSE(Exists(C("OLD.TXT")));  // the existing spelling is kept

  WriteC("old.txt", "old");
  struct Case {
    std::u16string_view From;
    std::u16string_view To;
    bool FailIfExists;
    uint32_t Error;
  };
  // Copying a file onto itself under another case is a sharing violation, and a folder as source
  // or target is denied. Each failure must leave every file and name as it was set up.
  const Case cases[] = {
      {u"C:\\new.txt", u"C:\\old.txt", true, ERROR_FILE_EXISTS},
      {u"C:\\new.txt", u"C:\\readonly.txt", false, ERROR_ACCESS_DENIED},
      {u"C:\\new.txt", u"C:\\folder", false, ERROR_ACCESS_DENIED},
      {u"C:\\new.txt", u"C:\\NEW.txt", false, ERROR_SHARING_VIOLATION},
      {u"C:\\folder", u"C:\\folder copy", false, ERROR_ACCESS_DENIED},
      {u"C:\\missing.txt", u"C:\\copy.txt", false, ERROR_FILE_NOT_FOUND},
      {u"C:\\missing\\a.txt", u"C:\\copy.txt", false, ERROR_PATH_NOT_FOUND},
      {u"C:\\new.txt", u"C:\\missing\\copy.txt", false, ERROR_PATH_NOT_FOUND},
      {u"C:\\new.txt", u"Q:\\copy.txt", false, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.From) + " -> " + platform::WideToUtf8(c.To));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CopyFileW(c.From, c.To, c.FailIfExists));
    EXPECT_EQ(GetLastError(), c.Error);
  }
  EXPECT_EQ(test::ReadFileBytes(C("old.txt")), "old");
  EXPECT_EQ(test::ReadFileBytes(C("readonly.txt")), "ro");
  EXPECT_EQ(test::ReadFileBytes(C("new.txt")), "new");
  EXPECT_EQ(Names(C("")), (std::set<std::string>{"new.txt", "old.txt", "readonly.txt", "folder"}));
}

// Copying onto a link writes a file in the link's place; the link's target,
// here outside the machine, is not written through.
TEST_F(FileOperationsTest, CopyFileOntoALinkReplacesTheLink) {
  const fs::path outside = temp_.WriteFile("outside.txt", "outside");
  fs::create_symlink(outside, C("link.txt"));
  WriteC("new.txt", "new");

  EXPECT_TRUE(CopyFileW(u"C:\\new.txt", u"C:\\link.txt", false));
  EXPECT_FALSE(fs::is_symlink(C("link.txt")));
  EXPECT_EQ(test::ReadFileBytes(C("link.txt")), "new");
  EXPECT_EQ(test::ReadFileBytes(outside), "outside");
}

// A named pipe is no file to copy: refused at once instead of waiting for
// a writer that never comes.
TEST_F(FileOperationsTest, CopyFileRefusesANamedPipe) {
  ASSERT_EQ(mkfifo(C("pipe").c_str(), 0644), 0);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CopyFileW(u"C:\\pipe", u"C:\\copy", false));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Exists(C("copy")));
}

// A copy that fails half way (here: the process may not write more than
// 4 KiB into a file) leaves the old target, or none, and no half file.
TEST_F(FileOperationsTest, AFailedCopyLeavesNoHalfFile) {
  WriteC("big.bin", std::string(64 * 1024, 'x'));
  WriteC("old.bin", "old");

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the test
  // process; the old handler is restored afterwards.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the saved limits can be restored later without privilege.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  SetLastError(ERROR_SUCCESS);
  const bool newCopied = CopyFileW(u"C:\\big.bin", u"C:\\new.bin", true);
  // Read at once, because the next call replaces the last error.
  const uint32_t newError = GetLastError();
  const bool replaced = CopyFileW(u"C:\\big.bin", u"C:\\old.bin", false);
  const uint32_t replaceError = GetLastError();
  // Restored right after the two calls, so nothing else in the run is limited to 4 KiB files.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(newCopied);
  // A file-size limit is reported as ERROR_DISK_FULL, the same as a full disk.
  EXPECT_EQ(newError, ERROR_DISK_FULL);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(replaceError, ERROR_DISK_FULL);
  EXPECT_EQ(test::ReadFileBytes(C("old.bin")), "old");
  EXPECT_EQ(Names(C("")), (std::set<std::string>{"big.bin", "old.bin"}));
}

// --- MoveFileW, MoveFileExW ---

TEST_F(FileOperationsTest, MoveRenamesFilesAndFolders) {
  WriteC("a.txt", "a");
  MakeFile("drive_c/Folder/inside.txt");
  MakeFolder("drive_c/Target");
  WriteC("replace me.txt", "old");
  WriteC("lower.txt", "case");

  // Source and target folder names match without regard to case, and the new name keeps the given
  // spelling (b.txt inside Target).
  EXPECT_TRUE(MoveFileW(u"C:\\A.TXT", u"C:\\target\\b.txt"));
  EXPECT_TRUE(MoveFileW(u"C:\\folder", u"C:\\Target\\Moved"));
  EXPECT_TRUE(MoveFileExW(u"C:\\target\\b.txt", u"C:\\Replace Me.txt", MOVEFILE_REPLACE_EXISTING));
  // A new spelling of the same name.
  EXPECT_TRUE(MoveFileW(u"C:\\lower.txt", u"C:\\LOWER.TXT"));

  EXPECT_EQ(test::ReadFileBytes(C("replace me.txt")), "a");
  EXPECT_TRUE(fs::exists(C("Target/Moved/inside.txt")));
  EXPECT_EQ(test::ReadFileBytes(C("LOWER.TXT")), "case");
  // a.txt, Folder and lower.txt are gone under their old spellings; only these names remain at the
  // top of C:.
  EXPECT_EQ(Names(C("")), (std::set<std::string>{"Target", "replace me.txt", "LOWER.TXT"}));
  EXPECT_EQ(Names(C("Target")), (std::set<std::string>{"Moved"}));
}

TEST_F(FileOperationsTest, MoveFailures) {
  WriteC("a.txt", "a");
  WriteC("b.txt", "b");
  fs::permissions(WriteC("readonly.txt", "ro"), fs::perms(0444));
  MakeFolder("drive_c/folder");
  MakeFolder("drive_c/other");
  struct Case {
    std::u16string_view From;
    std::optional<std::u16string_view> To;
    uint32_t Flags;
    uint32_t Error;
  };
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, even when only case differs.
  // With the flag, a read-only file or a folder on either side is still denied. A missing target
  // and the flag value 0x100 are both refused as invalid parameters.
  const Case cases[] = {
      {u"C:\\a.txt", u"C:\\b.txt", 0, ERROR_ALREADY_EXISTS},
      {u"C:\\a.txt", u"C:\\B.TXT", MOVEFILE_COPY_ALLOWED, ERROR_ALREADY_EXISTS},
      {u"C:\\a.txt", u"C:\\readonly.txt", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {u"C:\\a.txt", u"C:\\folder", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {u"C:\\folder", u"C:\\other", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {u"C:\\folder", u"C:\\a.txt", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {u"C:\\missing.txt", u"C:\\c.txt", 0, ERROR_FILE_NOT_FOUND},
      {u"C:\\missing\\x.txt", u"C:\\c.txt", 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\a.txt", u"C:\\missing\\c.txt", 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\", u"C:\\other\\drive", 0, ERROR_ACCESS_DENIED},
      {u"C:\\a.txt", std::nullopt, 0, ERROR_INVALID_PARAMETER},  // deleting needs the delay
      {u"C:\\a.txt", u"C:\\c.txt", 0x100, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.From) + " -> " +
                 (c.To ? platform::WideToUtf8(*c.To) : "(none)"));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(MoveFileExW(c.From, c.To, c.Flags));
    EXPECT_EQ(GetLastError(), c.Error);
  }
  EXPECT_EQ(test::ReadFileBytes(C("a.txt")), "a");
  EXPECT_EQ(test::ReadFileBytes(C("b.txt")), "b");
  EXPECT_EQ(test::ReadFileBytes(C("readonly.txt")), "ro");
  EXPECT_EQ(Names(C("")),
            (std::set<std::string>{"a.txt", "b.txt", "readonly.txt", "folder", "other"}));
}

// Two names of one file: the move leaves the target's name only.
TEST_F(FileOperationsTest, MoveBetweenTwoNamesOfOneFile) {
  WriteC("first.txt", "same");
  fs::create_hard_link(C("first.txt"), C("second.txt"));
  SetLastError(ERROR_SUCCESS);
  // POSIX rename does nothing when both names link to one file, so the move itself must produce
  // the ERROR_ALREADY_EXISTS here and the single name left afterwards.
  EXPECT_FALSE(MoveFileW(u"C:\\first.txt", u"C:\\second.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(u"C:\\first.txt", u"C:\\second.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Names(C("")), (std::set<std::string>{"second.txt"}));
  EXPECT_EQ(test::ReadFileBytes(C("second.txt")), "same");
}

// Drive D: on another file system (a folder in /dev/shm): a file is copied,
// then deleted; a folder cannot move there.
class CrossDeviceMoveTest : public FileOperationsTest {
 protected:
  void SetUp() override {
    FileOperationsTest::SetUp();
    // mkdtemp replaces the six X characters in place, so the string must be writable.
    std::string pattern = "/dev/shm/qmtest-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    other_ = pattern;
    struct stat here {};
    struct stat there {};
    // Equal device numbers would put D: on the same file system, and the cross-device path would
    // never run.
    if (stat(C("").c_str(), &here) != 0 || stat(other_.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
      GTEST_SKIP() << "/dev/shm is no other file system";
    }
    AddDrive('d', other_);
  }
  void TearDown() override {
    std::error_code ignored;
    // other_ stays empty when SetUp skipped before mkdtemp succeeded, so there is then nothing to
    // remove.
    if (!other_.empty()) fs::remove_all(other_, ignored);
    FileOperationsTest::TearDown();
  }
  fs::path other_;
};

TEST_F(CrossDeviceMoveTest, AFileIsCopiedThenDeleted) {
  const fs::path source = WriteC("file.txt", "content");
  fs::permissions(source, fs::perms(0640));
  fs::create_symlink("file.txt", C("link"));
  temp_.WriteFile("root/drive_c/x", "");  // keep C: non-empty
  std::ofstream(other_ / "existing.txt") << "old";

  // rename fails across file systems, so the file reaches D: by copy, keeping its mode 0640, and
  // the source is deleted afterwards.
  EXPECT_TRUE(MoveFileW(u"C:\\file.txt", u"D:\\moved.txt"));
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(test::ReadFileBytes(other_ / "moved.txt"), "content");
  EXPECT_EQ(fs::status(other_ / "moved.txt").permissions(), fs::perms(0640));

  EXPECT_TRUE(MoveFileExW(u"C:\\link", u"D:\\link", 0));  // a link stays a link
  EXPECT_EQ(fs::read_symlink(other_ / "link"), "file.txt");

  EXPECT_TRUE(MoveFileExW(u"D:\\moved.txt", u"C:\\back.txt", MOVEFILE_COPY_ALLOWED));
  SetLastError(ERROR_SUCCESS);
  // A move across devices still refuses an existing target without the replace flag.
  EXPECT_FALSE(MoveFileW(u"C:\\back.txt", u"D:\\existing.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(u"C:\\back.txt", u"D:\\existing.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(test::ReadFileBytes(other_ / "existing.txt"), "content");
  // Only the placeholder x remains on C:; file.txt, link and back.txt have all moved to D:.
  EXPECT_EQ(Names(C("")), (std::set<std::string>{"x"}));
}

TEST_F(CrossDeviceMoveTest, AFolderDoesNotMoveAndAnUndeletableSourceStays) {
  MakeFile("drive_c/folder/inside.txt");
  SetLastError(ERROR_SUCCESS);
  // A folder is not copied across devices: the call fails with ERROR_NOT_SAME_DEVICE and changes
  // neither side.
  EXPECT_FALSE(MoveFileW(u"C:\\folder", u"D:\\folder"));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(fs::exists(C("folder/inside.txt")));
  EXPECT_FALSE(Exists(other_ / "folder"));

  const fs::path locked = MakeFile("drive_c/locked.txt");
  test::ImmutableGuard immutable(locked);
  if (!immutable.IsSet()) GTEST_SKIP() << "the file system has no immutable flag";
  SetLastError(ERROR_SUCCESS);
  // When the source cannot be deleted, the move fails as denied and no copy may remain on D:.
  EXPECT_FALSE(MoveFileW(u"C:\\locked.txt", u"D:\\locked.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_FALSE(Exists(other_ / "locked.txt"));  // no second copy left behind
}

// --- Path forms ---

TEST_F(FileOperationsTest, LongAndShortFormsAreThePathItself) {
  MakeFile("drive_c/Program Files/Some Long Name.txt");
  const std::u16string_view existing[] = {u"C:\\Program Files\\Some Long Name.txt",
                                          u"c:\\program files", u"C:\\"};
  for (const std::u16string_view path : existing) {
    SCOPED_TRACE(platform::WideToUtf8(path));
    // The outputs start as "stale", so the checks prove that each call overwrote them.
    std::u16string longPath = u"stale";
    std::u16string shortPath = u"stale";
    EXPECT_TRUE(GetLongPathNameW(path, longPath));
    EXPECT_TRUE(GetShortPathNameW(path, shortPath));
    // There are no separate long or short names: the path comes back exactly as passed, case
    // included.
    EXPECT_EQ(longPath, path);
    EXPECT_EQ(shortPath, path);
  }
  std::string ansi;
  EXPECT_TRUE(GetLongPathNameA("C:\\PROGRAM FILES", ansi));
  EXPECT_EQ(ansi, "C:\\PROGRAM FILES");

  std::u16string out;
  // A missing last part gives file not found; a missing folder before it, or a path without a
  // drive, gives path not found.
  ExpectFailures([&](std::u16string_view path) { return GetLongPathNameW(path, out); },
                 {{u"C:\\Program Files\\missing.txt", ERROR_FILE_NOT_FOUND},
                  {u"C:\\missing\\x.txt", ERROR_PATH_NOT_FOUND},
                  {u"relative", ERROR_PATH_NOT_FOUND}});
  ExpectFailures([&](std::u16string_view path) { return GetShortPathNameW(path, out); },
                 {{u"C:\\missing.txt", ERROR_FILE_NOT_FOUND}});
  ExpectFailures(
      [&](std::u16string_view path) { return GetLongPathNameA(platform::WideToAnsi(path), ansi); },
      {{u"C:\\missing.txt", ERROR_FILE_NOT_FOUND}});
}

}  // namespace
}  // namespace qm::os

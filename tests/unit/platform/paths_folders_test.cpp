/*
 * Tests the platform helpers that answer questions about paths on the machine: where the program's
 * data folder is, the long and short forms of a path, whether folders and files exist or are
 * empty, making chains of folders, recognising module files, drawing unused random file names and
 * listing drives. The fixtures run each test against a machine root in a temporary folder, and the
 * registry tests against its registry. Tests of answers that are cached or can be replaced reset
 * them in SetUp and TearDown, so nothing carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/data_folder.h"
#include "platform/drive_lists.h"
#include "platform/file_names.h"
#include "platform/folder_tests.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "platform/path_forms.h"
#include "platform/random_source.h"
#include "support/immutable_flag.h"
#include "unit/platform/registry_test_support.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

// The key holding the Location value that FindDataFolder reads.
constexpr std::u16string_view kProgramKey = u"Software\\Quellmark";

// ---- Data folder ------------------------------------------------------------

class DataFolderTest : public test::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    // Clears a data folder found or set by an earlier test.
    ResetDataFolder();
  }
  void TearDown() override {
    ResetDataFolder();
    RegistryFixture::TearDown();
  }

  static void SetLocation(std::u16string_view location) {
    ASSERT_EQ(test::SetText(os::HKEY_LOCAL_MACHINE, kProgramKey, u"Location", location),
              os::ERROR_SUCCESS);
  }
  static void DeleteLocation() {
    test::KeyHolder key;
    // A missing key or value is fine: there is then nothing to delete.
    if (os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, kProgramKey, os::KEY_ALL_ACCESS, &key) ==
        os::ERROR_SUCCESS) {
      os::RegDeleteValueW(key, u"Location");
    }
  }
};

TEST_F(DataFolderTest, SourceFolderLocationValueAndProgramFolder) {
  // The expected text is in the ANSI code page, so a location with a non-ASCII letter comes back
  // as its single byte; that literal is split after \xe9 because a hex escape would otherwise take
  // the following e as well.
  const struct {
    std::u16string_view programFolder;
    const char16_t* location;  // nullptr: no value
    const char* dataFolder;
  } cases[] = {
      // A developer's tree: the folder above "Source", whatever the registry says.
      {u"C:\\Quellmark\\Source", u"D:\\Elsewhere", "C:\\Quellmark"},
      {u"C:\\Quellmark\\Source\\", nullptr, "C:\\Quellmark"},
      {u"C:\\Source", nullptr, "C:"},
      // The rule is case-sensitive and wants the whole name.
      {u"C:\\Quellmark\\source", u"D:\\Elsewhere\\", "D:\\Elsewhere"},
      {u"C:\\Quellmark\\Sources", nullptr, "C:\\Quellmark\\Sources"},
      {u"C:\\Quellmark\\bin", u"D:\\Data", "D:\\Data"},
      // Only one trailing backslash goes.
      {u"C:\\Quellmark\\bin", u"D:\\Data\\\\", "D:\\Data\\"},
      {u"C:\\Quellmark\\bin\\", nullptr, "C:\\Quellmark\\bin"},
      {u"C:\\Quellmark\\bin", u"", "C:\\Quellmark\\bin"},
      {u"C:\\Quellmark\\bin", u"E:\\Donn\u00e9es",
       "E:\\Donn\xe9"
       "es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.programFolder));
    // Each case starts without the value, which would otherwise carry over from the case before.
    DeleteLocation();
    if (c.location != nullptr) SetLocation(c.location);
    EXPECT_EQ(FindDataFolder(c.programFolder), c.dataFolder);
  }
}

TEST_F(DataFolderTest, RegistryProblemsFallBackToTheProgramFolder) {
  // The key is created when missing, for the installer's value to land in.
  EXPECT_EQ(FindDataFolder(u"C:\\Quellmark"), "C:\\Quellmark");
  test::KeyHolder created;
  EXPECT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, kProgramKey, os::KEY_ALL_ACCESS, &created),
            os::ERROR_SUCCESS);

  // A value that is no string is no location.
  const std::uint32_t number = 7;
  ASSERT_EQ(os::RegSetValueExW(created, u"Location", os::REG_DWORD,
                               reinterpret_cast<const std::uint8_t*>(&number), sizeof number),
            os::ERROR_SUCCESS);
  EXPECT_EQ(FindDataFolder(u"C:\\Quellmark"), "C:\\Quellmark");

  // A key that cannot be opened for full access.
  SetLocation(u"D:\\Data");
  // The Location set just before is not read, because opening the key fails.
  os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE, kProgramKey, true);
  EXPECT_EQ(FindDataFolder(u"C:\\Quellmark"), "C:\\Quellmark");
}

TEST_F(DataFolderTest, FoundOnceForTheRunningProgram) {
  // The test program lives on the host; z: makes every host path a Windows path.
  AddDrive('z', "/");
  // The expected folder is the test program's own folder, written as a z: path with backslashes.
  std::string programFolder = "Z:" + fs::canonical("/proc/self/exe").parent_path().string();
  for (char& c : programFolder) c = c == '/' ? '\\' : c;
  EXPECT_EQ(GetDataFolder(), programFolder);

  // Kept: a value set later is seen after a reset or on another machine root.
  SetLocation(u"D:\\Data");
  // Unchanged: the first answer is kept.
  EXPECT_EQ(GetDataFolder(), programFolder);
  ResetDataFolder();
  EXPECT_EQ(GetDataFolder(), "D:\\Data");
  SetLocation(u"D:\\Other");
  // Setting the machine root also drops the kept answer, so the new Location is seen without a
  // reset.
  os::SetMachineRoot(root_);
  EXPECT_EQ(GetDataFolder(), "D:\\Other");

  SetDataFolder("E:\\Override\\");
  // The override loses its trailing backslash and wins over the registry until ResetDataFolder.
  EXPECT_EQ(GetDataFolder(), "E:\\Override");
  ResetDataFolder();
  EXPECT_EQ(GetDataFolder(), "D:\\Other");
}

// ---- Long and short forms -----------------------------------------------------

class PathFormsTest : public test::MachineRootFixture {};

TEST_F(PathFormsTest, FormsOfExistingAndMissingPaths) {
  MakeFile("drive_c/Progra~1/app.exe");
  MakeFile("drive_c/dir/\xe6\x97\xa5.txt");  // a name Windows-1252 cannot hold
  const struct {
    const char* path;
    const char* longName;
  } longCases[] = {
      {"C:\\Progra~1\\app.exe", "C:\\Progra~1\\app.exe"},
      {"C:\\PROGRA~2\\app.exe", "C:\\PROGRA~2\\app.exe"},  // missing
      {"C:\\Progra~1", "C:\\Progra~1"},                    // a folder is not asked about
      {"C:\\Progra~1\\?pp.exe", "C:\\Progra~1\\?pp.exe"},
      {"C:\\dir", "C:\\dir"},
      {"", ""},
  };
  // Every long-form case expects the path back unchanged: an existing file, a missing one, a
  // folder, one holding ? and the empty path.
  for (const auto& c : longCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetLongName(c.path), c.longName);
  }

  const struct {
    std::u16string_view path;
    const char* shortName;
  } shortCases[] = {
      {u"C:\\Progra~1\\app.exe", "C:\\Progra~1\\app.exe"},
      {u"C:\\dir\\\u65e5.txt", "C:\\dir\\?.txt"},
      {u"C:\\dir", "C:\\dir"},
      {u"C:\\missing\\caf\u00e9.txt", "C:\\missing\\caf\xe9.txt"},
  };
  // The short form is in the ANSI code page: a letter it can hold becomes its byte, one it cannot
  // becomes ?, and a missing path is still converted.
  for (const auto& c : shortCases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(GetShortName(c.path), c.shortName);
  }
}

// ---- Folder questions -----------------------------------------------------------

class FolderTestsTest : public test::MachineRootFixture {};

TEST_F(FolderTestsTest, FilesAndFolders) {
  MakeFile("drive_c/dir/file.txt");
  // A relative link, resolved from the drive_c folder it sits in.
  fs::create_directory_symlink("dir", root_ / "drive_c/dirlink");
  const struct {
    const char* path;
    bool folder;
    bool plainFile;
  } cases[] = {
      {"C:\\dir", true, false},
      {"c:\\DIR\\", true, false},
      {"C:\\dirlink", true, false},
      {"C:\\", true, false},
      {"C:\\dir\\file.txt", false, true},
      {"C:\\dir\\FILE.TXT", false, true},
      {"C:\\dir\\missing", false, false},
      {"Q:\\dir", false, false},
      {"", false, false},
  };
  // The answers ignore case and a trailing backslash, count a folder link and the drive root as
  // folders, and are false for an unknown drive or an empty path; the narrow and wide FolderExists
  // have to agree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderExists(c.path), c.folder);
    EXPECT_EQ(FolderExists(AnsiToWide(c.path)), c.folder);
    EXPECT_EQ(IsPlainFile(c.path), c.plainFile);
  }
}

TEST(IsDotEntry, OnlyDotAndDotDot) {
  const struct {
    const char* name;
    bool dot;
  } cases[] = {{".", true},   {"..", true}, {"...", false}, {".a", false},
               {"a.", false}, {"", false},  {". ", false}};
  // Only the exact names . and .. count; a third dot, a trailing space or any other letter does
  // not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDotEntry(std::string_view(c.name)), c.dot);
    EXPECT_EQ(IsDotEntry(std::u16string_view(AnsiToWide(c.name))), c.dot);
  }
}

TEST_F(FolderTestsTest, SubfoldersAndEmptyFolders) {
  MakeFolder("drive_c/empty");
  MakeFile("drive_c/files/a.txt");
  MakeFile("drive_c/hiddenonly/.hidden");
  MakeFolder("drive_c/nested/sub");
  MakeFolder("drive_c/linked");
  // linked holds only a link to a folder, which counts as a subfolder.
  fs::create_directory_symlink("../empty", root_ / "drive_c/linked/to");
  const struct {
    const char* folder;
    bool hasSubfolders;
    bool empty;
  } cases[] = {
      {"C:\\empty", false, true},  {"C:\\files", false, false},   {"C:\\hiddenonly", false, false},
      {"C:\\nested", true, false}, {"C:\\NESTED\\", true, false}, {"C:\\nested\\sub", false, true},
      {"C:\\linked", true, false}, {"C:\\missing", false, true},  {"C:\\", true, false},
  };
  // A hidden file is content but no subfolder; a missing folder has no subfolders and counts as
  // empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(HasSubfolders(c.folder), c.hasSubfolders);
    EXPECT_EQ(IsFolderEmpty(c.folder), c.empty);
  }
}

TEST_F(FolderTestsTest, ForceFoldersCreatesEveryMissingLevel) {
  MakeFolder("drive_c/have");
  const struct {
    std::u16string_view path;
    const char* made;  // relative to drive_c
  } cases[] = {
      {u"C:\\have\\a\\b\\c", "have/a/b/c"},
      {u"c:\\HAVE\\d\\", "have/d"},
      {u"C:\\have", "have"},
      {u"C:\\new\\caf\u00e9\\\u65e5", "new/caf\xc3\xa9/\xe6\x97\xa5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_TRUE(ForceFolders(c.path));
    EXPECT_TRUE(fs::is_directory(root_ / "drive_c" / c.made));
  }

  // Only the folder part is made; the file at the end is not created.
  EXPECT_TRUE(ForceFileFolder(u"C:\\files\\deep\\report.txt"));
  EXPECT_TRUE(fs::is_directory(root_ / "drive_c/files/deep"));
  EXPECT_FALSE(fs::exists(root_ / "drive_c/files/deep/report.txt"));
}

TEST_F(FolderTestsTest, ForceFoldersStopsAtALevelThatCannotBeMade) {
  MakeFile("drive_c/plain.txt");
  const fs::path locked = MakeFolder("drive_c/locked");
  // A level that is a plain file cannot become a folder, and the file is left as it was.
  EXPECT_FALSE(ForceFolders(u"C:\\plain.txt\\sub"));
  EXPECT_FALSE(ForceFileFolder(u"C:\\plain.txt\\sub\\file.txt"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "drive_c/plain.txt"));
  // A drive the machine lacks fails as well.
  EXPECT_FALSE(ForceFolders(u"Q:\\nowhere"));

  const test::ImmutableGuard guard(locked);
  // Without the flag the folder stays writable and the checks below would prove nothing, so the
  // test is skipped.
  if (!guard.IsSet()) GTEST_SKIP() << "the file system has no immutable flag";
  EXPECT_FALSE(ForceFolders(u"C:\\locked\\a\\b"));
  // Nothing below the locked folder is made.
  EXPECT_FALSE(fs::exists(locked / "a"));
}

// ---- File names ---------------------------------------------------------------

TEST(IsModuleFile, ExeOcxAndDllInAnyCase) {
  const struct {
    std::u16string_view path;
    bool module;
  } cases[] = {
      {u"C:\\a\\b.exe", true},      {u"C:\\a\\b.DLL", true},   {u"b.Ocx", true},
      {u"C:\\a\\b.exe.txt", false}, {u"C:\\a.exe\\b", false},  {u"C:\\a\\exe", false},
      {u"C:\\a\\b.ex", false},      {u"C:\\a\\b.exee", false}, {u"", false},
  };
  // Only the final extension counts, in any case; a folder named a.exe or a name that is just exe
  // is no module.
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(IsModuleFile(c.path), c.module);
  }
}

class MakeRandomNameTest : public test::MachineRootFixture {
 protected:
  void TearDown() override {
    // Removes the scripted source before the base fixture tears down, so the lambda holding this
    // fixture is not left installed.
    SetRandomForTests({});
    MachineRootFixture::TearDown();
  }

  // Answers the numbers in order and records the limits asked for. The
  // state stays here: the random source may copy the function it is given.
  void Script(std::vector<std::uint32_t> numbers) {
    numbers_ = std::move(numbers);
    next_ = 0;
    limits_.clear();
    // at throws when more numbers are drawn than were scripted, failing the test instead of
    // reading past the end.
    SetRandomForTests([this](std::uint32_t limit) {
      limits_.push_back(limit);
      return numbers_.at(next_++);
    });
  }

  std::vector<std::uint32_t> numbers_;
  std::size_t next_ = 0;
  std::vector<std::uint32_t> limits_;
};

TEST_F(MakeRandomNameTest, DrawsAgainWhileAFileHasTheName) {
  MakeFile("drive_c/backup/QM1A2B.tmp");
  MakeFile("drive_c/backup/qm00ff.tmp");  // any case
  // Each number becomes four upper-case hex digits: 0x1A2B gives QM1A2B.tmp, which exists; 0xFF
  // gives QM00FF.tmp, which matches qm00ff.tmp in any case; 0xA gives the free QM000A.tmp. Each
  // draw asks for the limit 65535.
  Script({0x1A2B, 0xFF, 0xA});
  EXPECT_EQ(MakeRandomName(u"C:\\backup", u"QM", u"tmp"), u"QM000A.tmp");
  EXPECT_EQ(limits_, (std::vector<std::uint32_t>{65535, 65535, 65535}));

  // A folder of that name is no file: the name is taken as drawn.
  MakeFolder("drive_c/backup/QM0B0B.tmp");
  Script({0x0B0B});
  EXPECT_EQ(MakeRandomName(u"C:\\backup", u"QM", u"tmp"), u"QM0B0B.tmp");

  // An empty prefix and extension give the bare digits with no dot, and the trailing backslash on
  // the folder is accepted; the spare 0 is never drawn.
  Script({0xFFFE, 0});
  EXPECT_EQ(MakeRandomName(u"C:\\backup\\", u"", u""), u"FFFE");
  Script({0x1A2B});
  // In a missing folder no file can clash, so the first draw is taken.
  EXPECT_EQ(MakeRandomName(u"C:\\missing", u"QM", u"tmp"), u"QM1A2B.tmp");
}

// ---- Drives -------------------------------------------------------------------

class DriveListsTest : public test::RegistryFixture {};

TEST_F(DriveListsTest, OneDriveMachine) {
  std::vector<std::string> drives{"stale"};
  // Filling replaces whatever the list held.
  GetDrives(&drives);
  EXPECT_EQ(drives, std::vector<std::string>{"C:\\"});

  TWideStringList wideDrives;
  wideDrives.Add(u"stale");
  GetDrivesW(&wideDrives);
  ASSERT_EQ(wideDrives.Count(), 1);
  EXPECT_EQ(wideDrives.Get(0), u"C:\\");

  // No list: nothing to fill, and no failure.
  GetDrives(nullptr);
  GetDrivesW(nullptr);
  GetLocalDrives(nullptr);
}

TEST_F(DriveListsTest, LocalDrivesLeaveNetworkDrivesOut) {
  // The drive folders sit in the machine root beside drive_c and are reached from dosdevices
  // through ../ links.
  MakeFolder("share");
  MakeFolder("disk");
  AddDrive('d', "../share");
  AddDrive('e', "../disk");
  // Marking d: as a network drive in Wine's drive settings keeps it out of the local list but not
  // out of the full one.
  ASSERT_EQ(test::SetText(os::HKEY_LOCAL_MACHINE, u"Software\\Wine\\Drives", u"d:", u"network"),
            os::ERROR_SUCCESS);

  std::vector<std::string> drives;
  GetDrives(&drives);
  // Here the drives come in letter order, each as a root with a backslash.
  EXPECT_EQ(drives, (std::vector<std::string>{"C:\\", "D:\\", "E:\\"}));
  std::vector<std::string> local{"stale"};
  GetLocalDrives(&local);
  EXPECT_EQ(local, (std::vector<std::string>{"C:\\", "E:\\"}));
}

}  // namespace
}  // namespace qm::platform

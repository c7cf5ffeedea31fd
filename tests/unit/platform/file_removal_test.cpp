#include "platform/file_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "support/immutable_flag.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

// What a caller had in the message before: success must leave it alone.
constexpr std::string_view kEarlierMessage = "earlier";

class FileRemovalTest : public test::MachineRootFixture {
 protected:
  fs::path DriveC(std::string_view relative) const { return root_ / "drive_c" / relative; }

  // Takes every write permission away: the file is read-only for Windows.
  static void MakeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }

  static std::string AccessDenied() {
    return ": Error 5: " + os::SystemErrorText(os::ERROR_ACCESS_DENIED);
  }

  std::string message_{kEarlierMessage};
};

TEST_F(FileRemovalTest, EraseFileRemovesFilesAndLeavesEverythingElse) {
  MakeReadOnly(MakeFile("drive_c/dir/readonly.txt"));
  MakeFile("drive_c/dir/slash.txt");
  MakeFile("drive_c/dir/target.txt");
  fs::create_symlink("target.txt", DriveC("dir/link.txt"));
  MakeFolder("drive_c/dir/folder");

  const struct {
    const char* path;
    const char* gone;  // relative to drive_c; nullptr: nothing to check
  } removed[] = {
      {"C:\\dir\\readonly.txt", "dir/readonly.txt"},
      {"C:\\DIR\\Slash.txt\\", "dir/slash.txt"},
      {"C:\\dir\\link.txt", "dir/link.txt"},
      {"C:\\dir\\missing.txt", nullptr},
      {"Q:\\dir\\file.txt", nullptr},
      {"C:\\dir\\folder", nullptr},  // a folder counts as no file
  };
  for (const auto& c : removed) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(EraseFile(c.path, message_));
    EXPECT_EQ(message_, kEarlierMessage);
    if (c.gone != nullptr) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(DriveC(c.gone))));
    }
  }
  EXPECT_TRUE(fs::is_regular_file(DriveC("dir/target.txt")));
  EXPECT_TRUE(fs::is_directory(DriveC("dir/folder")));
}

TEST_F(FileRemovalTest, EraseFileReportsAFileThatStays) {
  const fs::path locked = MakeFile("drive_c/dir/locked.txt");
  const test::ImmutableGuard guard(locked);
  if (!guard.IsSet()) GTEST_SKIP() << "the file system has no immutable flag";

  EXPECT_FALSE(EraseFile("C:\\dir\\locked.txt", message_));
  EXPECT_EQ(message_, "couldn't remove file \"C:\\dir\\locked.txt\"" + AccessDenied());
  EXPECT_TRUE(fs::exists(locked));
}

TEST_F(FileRemovalTest, EraseFolderTreeRemovesEverythingBelow) {
  MakeReadOnly(MakeFile("drive_c/tree/readonly.txt"));
  MakeFile("drive_c/tree/.hidden");
  MakeFile("drive_c/tree/a/b/c/deep.dat");
  MakeFolder("drive_c/tree/a/empty");
  // Names Windows-1252 cannot hold would reach the 8-bit calls as "?".
  MakeFile("drive_c/tree/\xe6\x97\xa5\xe6\x9c\xac.txt");
  MakeFile("drive_c/tree/\xce\xa9/inner.txt");

  EXPECT_TRUE(EraseFolderTree("C:\\TREE\\", message_));
  EXPECT_EQ(message_, kEarlierMessage);
  EXPECT_FALSE(fs::exists(DriveC("tree")));
  EXPECT_TRUE(fs::is_directory(DriveC("")));
}

TEST_F(FileRemovalTest, EraseFolderTreeWithNothingToRemove) {
  MakeFile("drive_c/file.txt");
  for (const char* folder : {"C:\\missing", "C:\\missing\\below", "Q:\\tree", "C:\\file.txt"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(EraseFolderTree(folder, message_));
    EXPECT_EQ(message_, kEarlierMessage);
  }
  EXPECT_TRUE(fs::is_regular_file(DriveC("file.txt")));
}

TEST_F(FileRemovalTest, LinksAreRemovedNeverFollowed) {
  // Outside the tree: on the same drive and outside the machine altogether.
  MakeFile("drive_c/keep/precious.txt");
  const fs::path outside = temp_.WriteFile("outside/home.txt", "mine");
  MakeReadOnly(outside);
  MakeFolder("drive_c/tree/sub");
  fs::create_directory_symlink("../../keep", DriveC("tree/sub/keeplink"));
  fs::create_directory_symlink(outside.parent_path(), DriveC("tree/homelink"));
  fs::create_symlink(outside, DriveC("tree/filelink.txt"));
  fs::create_symlink("missing.txt", DriveC("tree/dangling.txt"));

  EXPECT_TRUE(EraseFolderTree("C:\\tree", message_)) << message_;
  EXPECT_FALSE(fs::exists(fs::symlink_status(DriveC("tree"))));
  EXPECT_TRUE(fs::is_regular_file(DriveC("keep/precious.txt")));
  EXPECT_TRUE(fs::is_regular_file(outside));
  // Removing the link to it did not make it writable either.
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::owner_write, fs::perms::none);

  // A folder named by the caller that is itself a link goes as a link too.
  fs::create_directory_symlink("keep", DriveC("alias"));
  EXPECT_TRUE(EraseFolderTree("C:\\alias\\", message_)) << message_;
  EXPECT_FALSE(fs::exists(fs::symlink_status(DriveC("alias"))));
  EXPECT_TRUE(fs::is_regular_file(DriveC("keep/precious.txt")));
}

TEST_F(FileRemovalTest, EraseFolderTreeReportsTheFirstFailure) {
  const fs::path locked = MakeFile("drive_c/tree/a/locked.txt");
  const fs::path stuck = MakeFolder("drive_c/other/stuck");
  const test::ImmutableGuard lockedGuard(locked);
  const test::ImmutableGuard stuckGuard(stuck);
  if (!lockedGuard.IsSet() || !stuckGuard.IsSet()) {
    GTEST_SKIP() << "the file system has no immutable flag";
  }

  // The file's message, not the ones of the folders that then stay.
  EXPECT_FALSE(EraseFolderTree("C:\\tree", message_));
  EXPECT_EQ(message_, "couldn't remove file \"C:\\tree\\a\\locked.txt\"" + AccessDenied());
  EXPECT_TRUE(fs::exists(locked));

  // An empty folder that cannot go: its message, not its parent's, and not
  // the one the message held from before.
  EXPECT_FALSE(EraseFolderTree("C:\\other", message_));
  EXPECT_EQ(message_, "Couldn't delete directory C:\\other\\stuck" + AccessDenied());
  EXPECT_TRUE(fs::is_directory(stuck));
}

}  // namespace
}  // namespace qm::platform

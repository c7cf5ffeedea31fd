/*
 * Tests ReplaceFileAtomically in a throwaway folder. It must create or overwrite a file with the
 * given bytes, keep the permission bits an existing target already had, and leave no temporary
 * file beside it. On failure it returns false, puts the reason in the error code and leaves the
 * target's content untouched.
 */
#include "platform/host/atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace qm::os {
namespace {

std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text));
}

// Temporary files left behind would show up here.
std::ptrdiff_t EntryCount(const test::TempFolder& folder) {
  const std::filesystem::directory_iterator entries(folder.Path());
  return std::distance(begin(entries), end(entries));
}

TEST(ReplaceFileAtomically, CreatesAndReplacesKeepingPermissionsAndNoLeftovers) {
  const test::TempFolder folder;
  const auto target = folder / "hosts";
  std::error_code error;

  ASSERT_TRUE(ReplaceFileAtomically(target, Bytes("first"), error)) << error.message();
  EXPECT_EQ(test::ReadFileBytes(target), "first");

  // The mode changes between the two writes, so the second write must carry 0640 over instead of
  // applying a default of its own.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(ReplaceFileAtomically(target, Bytes("second, longer"), error)) << error.message();
  EXPECT_EQ(test::ReadFileBytes(target), "second, longer");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // One entry means only the target is left; neither write left a temporary file in the folder.
  EXPECT_EQ(EntryCount(folder), 1);
}

TEST(ReplaceFileAtomically, FailureReportsWhyAndLeavesTheTargetAlone) {
  const test::TempFolder folder;
  std::error_code error;
  EXPECT_FALSE(ReplaceFileAtomically(folder / "missing" / "file", Bytes("x"), error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  // The target is a folder: the rename fails and the new file is removed again.
  std::filesystem::create_directory(folder / "taken");
  folder.WriteFile("taken/inside", "kept");
  EXPECT_FALSE(ReplaceFileAtomically(folder / "taken", Bytes("x"), error));
  EXPECT_TRUE(error);
  EXPECT_EQ(test::ReadFileBytes(folder / "taken" / "inside"), "kept");
  EXPECT_EQ(EntryCount(folder), 1);
}

}  // namespace
}  // namespace qm::os

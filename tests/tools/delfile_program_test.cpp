// The delfile program as the removal starts it: /A:"<path>" deletes the file
// now or keeps it for the machine's next start, and never reaches outside
// the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/machine_root.h"
#include "platform/host/machine_skeleton.h"
#include "platform/host/machine_start.h"
#include "platform/os/pending_deletions.h"
#include "platform/os/registry_seams.h"
#include "support/immutable_flag.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class DelfileProgram : public ::testing::Test {
 protected:
  DelfileProgram() : root_(temp_ / "machine"), outside_(temp_ / "outside") {
    std::string error;
    EXPECT_TRUE(os::CreateMachineSkeleton(root_, &error)) << error;
    fs::create_directories(outside_);
  }
  void TearDown() override {
    os::ResetMachineRoot();
    os::ResetRegistry();
  }

  ProgramResult Delfile(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--root", root_.string()});
    return RunProgram(BuiltProgram("delfile"), arguments);
  }
  // A file anywhere below the test's folder, inside the machine or not.
  fs::path MakeFile(const fs::path& path) const {
    return temp_.WriteFile(fs::relative(path, temp_.Path()).string(), "data");
  }
  // The machine's list as this process reads it after the program ran.
  std::vector<std::u16string> PendingList() const {
    os::ResetRegistry();
    os::SetMachineRoot(root_);
    return os::PendingDeletions();
  }

  TempFolder temp_;
  fs::path root_;
  fs::path outside_;  // a folder of the host outside the machine
};

TEST_F(DelfileProgram, DeletesAFileNowInEveryParameterForm) {
  struct Case {
    const char* File;  // below drive_c
    bool ReadOnly;
    std::string Argument;
    const char* Shown;
  };
  const Case cases[] = {
      {"a.txt", false, "/A:\"C:\\a.txt\"", "C:\\a.txt"},
      {"b.txt", false, "/A:C:\\b.txt", "C:\\b.txt"},
      {"Folder/C.TXT", false, "/a:\"c:\\folder\\c.txt\"", "c:\\folder\\c.txt"},
      {"readonly.txt", true, "/A:\"C:\\readonly.txt\"", "C:\\readonly.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Argument);
    const fs::path file = MakeFile(root_ / "drive_c" / c.File);
    if (c.ReadOnly) fs::permissions(file, fs::perms(0444));

    const ProgramResult result = Delfile({c.Argument});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::string("Deleted ") + c.Shown + "\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  }
  EXPECT_THAT(PendingList(), IsEmpty());
}

// A link is deleted itself; its target outside the machine keeps its content
// and its read-only permission.
TEST_F(DelfileProgram, DeletesALinkNotItsTarget) {
  const fs::path target = MakeFile(outside_ / "target.txt");
  fs::permissions(target, fs::perms(0444));
  fs::create_symlink(target, root_ / "drive_c/link.txt");

  const ProgramResult result = Delfile({"/A:\"C:\\link.txt\""});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "drive_c/link.txt")));
  EXPECT_EQ(ReadFileBytes(target), "data");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0444));
}

TEST_F(DelfileProgram, RefusesPathsThatLeadOutOfTheMachine) {
  const fs::path victim = MakeFile(outside_ / "victim.txt");
  fs::create_directory_symlink(outside_, root_ / "drive_c/out");
  // z: is the host's root in every new machine.
  const std::string throughZ = "/A:\"Z:" + victim.string() + "\"";

  for (const std::string& argument : {throughZ, std::string("/A:\"C:\\out\\victim.txt\"")}) {
    SCOPED_TRACE(argument);
    const ProgramResult result = Delfile({argument});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("leads out of the machine"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFileBytes(victim), "data");
  }
  EXPECT_THAT(PendingList(), IsEmpty());
}

TEST_F(DelfileProgram, AMissingFileNeedsNothing) {
  const ProgramResult result = Delfile({"/A:\"C:\\missing\\gone.txt\""});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "C:\\missing\\gone.txt does not exist; nothing to delete\n");
  EXPECT_THAT(PendingList(), IsEmpty());
}

TEST_F(DelfileProgram, RejectsWrongParameters) {
  MakeFile(root_ / "drive_c/keep.txt");
  fs::create_directories(root_ / "drive_c/folder");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"/B:\"C:\\keep.txt\""},
      {"/A:"},
      {"/A:\"\""},
      {"/A:C:\\keep.txt", "/A:C:\\keep.txt"},
      {"/A:\"C:\\folder\""},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.front());
    const ProgramResult result = Delfile(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("delfile: "));
  }
  EXPECT_TRUE(fs::exists(root_ / "drive_c/keep.txt"));
  EXPECT_TRUE(fs::is_directory(root_ / "drive_c/folder"));
}

// A file that cannot be deleted now is kept (once) for the next machine
// start, which deletes it once it can.
TEST_F(DelfileProgram, QueuesAnUndeletableFileForTheMachineStart) {
  const fs::path file = MakeFile(root_ / "drive_c/windows/locked.dll");
  ImmutableGuard immutable(file);
  if (!immutable.IsSet()) GTEST_SKIP() << "the file system has no immutable flag";

  for (int run = 0; run < 2; ++run) {
    const ProgramResult result = Delfile({"/A:\"C:\\windows\\locked.dll\""});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "C:\\windows\\locked.dll will be deleted at the next machine start (Error 5: "
              "Access is denied.)\n");
  }
  EXPECT_TRUE(fs::exists(file));
  EXPECT_THAT(PendingList(), ElementsAre(u"C:\\windows\\locked.dll"));

  // Still locked: it stays in the list and the start says why.
  os::MachineStartResult start = os::RunMachineStart();
  EXPECT_EQ(start.Carried, 0);
  EXPECT_THAT(start.Problems, ElementsAre(HasSubstr("C:\\windows\\locked.dll")));
  EXPECT_THAT(PendingList(), ElementsAre(u"C:\\windows\\locked.dll"));

  immutable.Release();
  start = os::RunMachineStart();
  EXPECT_EQ(start.Carried, 1);
  EXPECT_THAT(start.Problems, IsEmpty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_THAT(PendingList(), IsEmpty());
}

}  // namespace
}  // namespace qm::test

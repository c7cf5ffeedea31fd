/*
 * Checks how removal treats what a search found: files, folder trees, a file locked by another
 * process, self-registering components, registry startup values that name a removed file, paths
 * that lead out of the machine, and running processes. Each test makes items under drive C with
 * Touch, loads database records with Load, runs Search to fill the fixture's `collection_` with
 * hits, and only then calls Remove. It then checks the file system, the registry, the hits removal
 * failed on, and the log lines. Search has to come before any change the test makes to the files,
 * because the hits describe what existed when the search ran.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/host/machine_start.h"
#include "platform/host/windows_paths.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/os/pending_deletions.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_listing.h"
#include "scanners/processes/process_hit.h"
#include "support/child_process.h"
#include "support/immutable_flag.h"
#include "support/pe_image_builder.h"
#include "support/temp_folder.h"
#include "unit/scanners/file_scanner_fixture.h"

namespace qm::scanners {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Startup values whose data names a removed file are deleted under these subkeys of both roots,
// and values naming other programs stay.
constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kRunOnce = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

class FileRemovalTest : public test::FileScannerTest {
 protected:
  // Descriptions of the hits that removal could not complete; an empty list means every hit was
  // removed.
  std::vector<std::string> FailedTexts() const { return Descriptions(collection_->FailedHits); }

  // The log lines from the first that begins with `first` on.
  std::vector<std::string> LinesFrom(std::string_view first) {
    std::vector<std::string> lines = LogLines();
    // If no line starts with `first`, find_if returns end and the result is empty, so a later
    // index check fails instead of reading past the end.
    const auto start = std::find_if(lines.begin(), lines.end(),
                                    [first](const std::string& l) { return l.starts_with(first); });
    return {start, lines.end()};
  }

  static bool HasValue(os::HKEY root, std::string_view key, std::string_view name) {
    os::HKEY opened = 0;
    // A key that cannot be opened counts as having no such value.
    if (os::RegOpenKeyExA(root, key, os::KEY_QUERY_VALUE, &opened) != os::ERROR_SUCCESS) return false;
    // The "*" mask lists every value name. The key is closed before the lookup, and the comparison
    // is case-sensitive.
    const auto names = platform::ListValueNames(opened, "*");
    os::RegCloseKey(opened);
    return names && std::find(names->begin(), names->end(), name) != names->end();
  }
};

// What the fallback chain does not need: a file gone before its removal, a
// read-only hidden file, a folder tree with a read-only file and a link to
// a folder outside the machine inside it, a file that became a folder.
TEST_F(FileRemovalTest, RemovesFilesAndFolderTreesAndLogsEachStep) {
  Touch("gone.exe");
  Touch("ro.exe");
  Touch("BadDir/ro.txt");
  Touch("BadDir/sub/y.txt");
  Touch("swap.exe");
  test::TempFolder outside;
  outside.WriteFile("keep/kept.txt", "kept");
  // A link inside the doomed tree that points to a folder outside the machine; kept.txt must
  // survive, so the tree removal must not follow the link.
  fs::create_directory_symlink(outside / "keep", DriveC("BadDir/sub/out"));
  Load({{"FN", "C:\\gone.exe"}, {"FN", "C:\\ro.exe"}, {"FOLDER", "C:\\BadDir"},
        {"FN", "C:\\swap.exe"}});
  ASSERT_THAT(Search(u"C:\\"), ElementsAre("C:\\gone.exe", "C:\\ro.exe", "C:\\BadDir",
                                           "C:\\swap.exe"));
  // These changes come after Search: the hit for gone.exe now names a missing file, and swap.exe,
  // found as a file, turns into a folder with content.
  fs::remove(DriveC("gone.exe"));
  // Read-only plus hidden attributes have to be dealt with before the delete can succeed.
  ASSERT_TRUE(os::SetFileAttributesW(u"C:\\ro.exe", os::FILE_ATTRIBUTE_READONLY |
                                                          os::FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(os::SetFileAttributesW(u"C:\\BadDir\\ro.txt", os::FILE_ATTRIBUTE_READONLY));
  fs::remove(DriveC("swap.exe"));
  Touch("swap.exe/inner.txt");

  Remove();
  EXPECT_THAT(FailedTexts(), IsEmpty());
  // symlink_status also catches a dangling link left behind, which exists() would miss.
  for (const char* name : {"gone.exe", "ro.exe", "BadDir", "swap.exe"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(DriveC(name)))) << name;
  }
  EXPECT_EQ(test::ReadFileBytes(outside / "keep/kept.txt"), "kept");
  const std::vector<std::string> lines = LinesFrom("*** begin files cleanup ***");
  EXPECT_THAT(lines, Contains("Removing file   C:\\gone.exe"));
  EXPECT_THAT(lines, Contains("Removing folder C:\\BadDir"));
  EXPECT_THAT(lines, Contains("Deleting directory \\\"C:\\BadDir\\\" (resursively)..."));
  EXPECT_THAT(lines, Contains("Directory \"C:\\BadDir\" is gone"));
  EXPECT_THAT(lines, Contains("Removing folder C:\\swap.exe"));
  EXPECT_THAT(lines, Not(Contains(StartsWith("Could not remove file"))));
  // Holders are listed only after a failed deletion, so none of these lines may appear.
  EXPECT_THAT(lines, Not(Contains(StartsWith("File C:"))));  // no handle-library listing
  EXPECT_EQ(lines.back(), "*** end files cleanup ***");
  // Each existing item was copied into the backup set first.
  EXPECT_TRUE(fs::exists(DriveC("backups/200506011234/manifest")));
}

// A file that cannot be deleted, held open by another process: the holder
// is listed, closing its handle is refused, renaming fails too, the file is
// registered for the next machine start and handed to the deletion
// program; the machine start then deletes it.
TEST_F(FileRemovalTest, LockedFileGoesThroughTheWholeFallbackChain) {
  const fs::path file = Touch("locked.exe");
  Load({{"FN", "C:\\locked.exe"}});
  ASSERT_THAT(Search(u"C:\\"), ElementsAre("C:\\locked.exe"));
  // "$0" is the file path passed after the script. The shell opens it on descriptor 3, prints
  // ready for WaitReady, then execs sleep, so the holder keeps descriptor 3 and is named sleep.
  // That is why the log expects handle 0x0003 and "sleep".
  test::ChildProcess holder("/bin/sh", {"-c", "exec 3<\"$0\"; echo ready; exec sleep 60",
                                        file.string()});
  ASSERT_TRUE(holder.WaitReady());
  // The immutable flag makes the deletion fail; a file system without it cannot reproduce the
  // lock, so the test is skipped.
  test::ImmutableGuard lock(file);
  if (!lock.IsSet()) GTEST_SKIP() << "the file system cannot lock a file";

  Remove();
  EXPECT_THAT(FailedTexts(), ElementsAre("C:\\locked.exe"));
  const std::string pid = std::to_string(holder.Pid());
  const std::vector<std::string> lines = LinesFrom("Removing file   C:\\locked.exe");
  // Nine lines: removal, error, holder count, holder, refused close, failed rename, fallback
  // notice, reboot registration, explicit deletion.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_THAT(lines[1], StartsWith("Could not remove file \"C:\\locked.exe\": Error 5: "));
  EXPECT_EQ(lines[2], "File C:\\locked.exe is opened by 1 process(es):");
  EXPECT_EQ(lines[3], "0x0003 Process " + pid + ": sleep");
  EXPECT_EQ(lines[4], "Couldn't close handle 0x0003 in process " + pid +
                          " (sleep)\r\nError 5: Access is denied.");
  EXPECT_THAT(lines[5], StartsWith("Couldn't rename file \"C:\\locked.exe\" to \"C:\\lock"));
  // The fallback notice repeats the first error line word for word.
  EXPECT_EQ(lines[6], "File/Directory deletion failed: " + lines[1]);
  EXPECT_EQ(lines[7], "File C:\\locked.exe has been registered to be deleted by Windows upon reboot");
  EXPECT_EQ(lines[8],
            "File \"C:\\locked.exe\" will also be deleted explicitly if it still exists after reboot.");
  // After the whole chain the file is still present; only the machine start removes it.
  EXPECT_TRUE(fs::exists(file));
  // The deletion program, which runs on its own, keeps the file for the
  // next machine start too: on the test's machine, which the program is
  // told, not on the one our environment would name.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The deletion program runs apart from this process, so the list is polled every 20 ms for up to
  // 20 seconds.
  while (os::PendingDeletions().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(os::PendingDeletions(), ElementsAre(u"C:\\locked.exe"));

  // The immutable flag must be cleared first, or the deletion at machine start would fail in the
  // same way.
  lock.Release();
  os::RunMachineStart();
  EXPECT_FALSE(fs::exists(file));
}

// A component that registers itself is found as such and unregistered
// (through the REGSVR32 stand-in) before it is deleted.
TEST_F(FileRemovalTest, SelfRegisteringComponentIsUnregisteredFirst) {
  // A version resource whose 0409/04b0 string table holds OLESelfRegister marks hook.dll as
  // self-registering; plain.dll gets no version resource at all.
  test::VersionInfoContent version;
  version.Translations = {test::Translation(0x0409, 0x04b0)};
  version.StringTables = {{u"040904b0", {{u"OLESelfRegister", u""}}}};
  const test::PeImage image = test::BuildPeImage(test::PeKind::Pe32, version);
  Touch("Shared/hook.dll", image.Text());
  Touch("Shared/plain.dll", test::BuildPeImage(test::PeKind::Pe32, std::nullopt).Text());
  Load({{"FN", "*.dll"}});
  ASSERT_THAT(Search(u"C:\\Shared"), ElementsAre("C:\\SHARED\\hook.dll", "C:\\SHARED\\plain.dll"));
  // The hits come in search order, so index 0 is hook.dll and index 1 is plain.dll.
  EXPECT_TRUE(dynamic_cast<const TFileHit&>(*collection_->Hits.Get(0)).SelfRegistering);
  EXPECT_FALSE(dynamic_cast<const TFileHit&>(*collection_->Hits.Get(1)).SelfRegistering);
  Remove();
  EXPECT_THAT(FailedTexts(), IsEmpty());
  EXPECT_FALSE(fs::exists(DriveC("Shared/hook.dll")));
  const std::vector<std::string> lines = LinesFrom("Removing file   C:\\SHARED\\hook.dll");
  ASSERT_GE(lines.size(), 3u);
  // The unregistering line follows hook.dll's removal line directly, and plain.dll gets no such
  // line before its own removal.
  EXPECT_EQ(lines[1], "Unregistering ActiveX: C:\\SHARED\\hook.dll");
  EXPECT_EQ(lines[2], "Removing file   C:\\SHARED\\plain.dll");
}

TEST_F(FileRemovalTest, StartupReferencesOfBothRootsGoWithTheFile) {
  Touch("bad.exe");
  // Covered cases: data with an argument, the same path in another letter case under the current
  // user, a name that merely starts with "bad", and a quoted unrelated path.
  SetValue(os::HKEY_LOCAL_MACHINE, kRun, "Bad", "C:\\bad.exe /start");
  SetValue(os::HKEY_CURRENT_USER, kRunOnce, "Bad once", "c:\\BAD.EXE");
  SetValue(os::HKEY_CURRENT_USER, kRun, "Other", "C:\\badly.exe");
  SetValue(os::HKEY_LOCAL_MACHINE, kRun, "Keep", "\"C:\\Program Files\\good.exe\"");
  Load({{"FN", "C:\\bad.exe"}});
  ASSERT_THAT(Search(u"C:\\"), ElementsAre("C:\\bad.exe"));
  Remove();
  EXPECT_FALSE(HasValue(os::HKEY_LOCAL_MACHINE, kRun, "Bad"));
  EXPECT_FALSE(HasValue(os::HKEY_CURRENT_USER, kRunOnce, "Bad once"));
  EXPECT_TRUE(HasValue(os::HKEY_CURRENT_USER, kRun, "Other"));
  EXPECT_TRUE(HasValue(os::HKEY_LOCAL_MACHINE, kRun, "Keep"));
  EXPECT_THAT(LogLines(), Contains("Removed startup reference to C:\\bad.exe:\r\n   HKLM\\" +
                                   std::string(kRun) + "\\Bad = C:\\bad.exe /start"));
  EXPECT_THAT(LogLines(), Contains("Removed startup reference to C:\\bad.exe:\r\n   HKCU\\" +
                                   std::string(kRunOnce) + "\\Bad once = c:\\BAD.EXE"));
  // Removed values are exported first, in .reg syntax, where each backslash in the data is
  // doubled.
  const std::string exported = test::ReadFileBytes(DriveC("backups/200506011234/RegEntries.reg"));
  EXPECT_THAT(exported, HasSubstr("\"Bad\"=\"C:\\\\bad.exe /start\""));
  EXPECT_THAT(exported, HasSubstr("\"Bad once\"=\"c:\\\\BAD.EXE\""));
  EXPECT_FALSE(fs::exists(DriveC("bad.exe")));
}

TEST_F(FileRemovalTest, RemovalNeverTouchesAnythingOutsideTheMachine) {
  test::TempFolder outside;
  const fs::path file = outside.WriteFile("outside.exe", "mine");
  // The outside folder is reachable through drive Z, so the record names a real file that Search
  // can find.
  std::u16string folder = os::HostPathToWindows(outside.Path());
  ASSERT_THAT(platform::WideToUtf8(folder), StartsWith("Z:"));
  Load({{"FN", platform::WideToAnsi(folder) + "\\outside.exe"}});
  ASSERT_EQ(Search(folder).size(), 1u);
  Remove();
  EXPECT_EQ(test::ReadFileBytes(file), "mine");
  // The refusal is recorded as a failed hit, and the file's content is left unchanged.
  ASSERT_EQ(collection_->FailedHits.Count(), 1);
  EXPECT_EQ(collection_->FailedHits.Get(0)->FailureText, "the path leads out of the machine");
  EXPECT_THAT(LogLines(), Contains("Removal of " + platform::WideToAnsi(folder) +
                                   "\\outside.exe refused: the path leads out of the machine"));
}

// Running programs that use a found file: a program of ours is ended, one
// gone already counts as ended; Explorer and our own process never are.
TEST_F(FileRemovalTest, ProcessHitsEndOnlyWhatIsSafeToEnd) {
  Touch("bad.exe");
  Load({{"FN", "C:\\bad.exe"}});
  ASSERT_EQ(Search(u"C:\\").size(), 1u);
  test::ChildProcess bad("/bin/sleep", {"60"});
  test::ChildProcess explorer("/bin/sleep", {"60"});
  pid_t gone = 0;
  {
    // The child is reaped before the scope ends, so its pid names no running process when removal
    // runs.
    test::ChildProcess ended("/bin/true", {});
    gone = ended.Pid();
    ended.Reap();
  }
  // The process hits reuse the file hit's record; only the path and pid differ.
  const core::TDbRecord* record = collection_->Hits.Get(0)->Record;
  const auto add = [&](std::string path, pid_t pid) {
    collection_->Hits.Add(std::make_unique<TProcessHit>(record, std::vector<std::string>{},
                                                        std::move(path), pid));
  };
  add("C:\\windows\\bad.exe", bad.Pid());
  // Explorer is recognised by its path even in upper case, and self.exe by carrying this test's
  // own pid.
  add("C:\\Windows\\EXPLORER.EXE", explorer.Pid());
  add("C:\\program\\self.exe", getpid());
  add("C:\\windows\\gone.exe", gone);
  Remove();
  EXPECT_TRUE(bad.WaitEnd(std::chrono::seconds(10)).has_value());
  EXPECT_FALSE(explorer.WaitEnd(std::chrono::milliseconds(100)).has_value());
  std::vector<std::string> reasons;
  for (const core::TDataHit* hit : collection_->FailedHits) reasons.push_back(hit->FailureText);
  // Failed hits keep the order in which the process hits were added; the gone process is not among
  // them.
  EXPECT_THAT(reasons, ElementsAre("Killing of Windows Explorer is not safe", "Cannot kill own process"));
  const std::vector<std::string> lines = LogLines();
  const std::string badPid = std::to_string(bad.Pid());
  EXPECT_THAT(lines, Contains("Attempting to kill process " + badPid + ": C:\\windows\\bad.exe (force)"));
  EXPECT_THAT(lines, Contains("Process " + badPid + " (C:\\windows\\bad.exe) terminated"));
  EXPECT_THAT(lines, Contains(fmt::format("Process {} (C:\\windows\\gone.exe) terminated", gone)));
  EXPECT_THAT(lines, Contains(fmt::format("Process {} (C:\\Windows\\EXPLORER.EXE) not killed: "
                                          "Killing of Windows Explorer is not safe",
                                          explorer.Pid())));
}

}  // namespace
}  // namespace qm::scanners

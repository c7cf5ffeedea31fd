/*
 * Tests the delayed file operations of the machine start: MoveFileExW with
 * MOVEFILE_DELAY_UNTIL_REBOOT appends to the PendingFileRenameOperations value under Session
 * Manager, RunMachineStart carries that queue out and then retries delfile's pending deletions,
 * and PlaceInMachine decides which host paths lie inside the machine root. The fixture builds a
 * fresh machine skeleton in a temporary folder plus a host folder outside it, clears registry
 * state and points the machine root at the skeleton for each test. Helpers read and write the raw
 * queue bytes through the registry calls, so tests can check the stored format and plant malformed
 * or hostile lists.
 */
#include "platform/host/machine_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/utf16_bytes.h"
#include "platform/host/machine_confinement.h"
#include "platform/host/machine_root.h"
#include "platform/host/machine_skeleton.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/pending_deletions.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "support/immutable_flag.h"
#include "support/temp_folder.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The key the queue lives under, reached through the CurrentControlSet link.
constexpr std::u16string_view kSessionManager =
    u"System\\CurrentControlSet\\Control\\Session Manager";
constexpr std::u16string_view kQueueValue = u"PendingFileRenameOperations";

// A new XP machine (z: is the host's root), and a host folder outside it.
class MachineStartTest : public ::testing::Test {
 protected:
  // The skeleton is made before SetUp points the machine root at it; a failure marks the test
  // failed and prints the error text.
  MachineStartTest() : root_(temp_ / "machine"), outside_(temp_ / "outside") {
    std::string error;
    EXPECT_TRUE(CreateMachineSkeleton(root_, &error)) << error;
    fs::create_directories(outside_);
  }
  void SetUp() override {
    // Clears registry state kept from a previous test before the root changes to this test's
    // skeleton; TearDown undoes both in the opposite order.
    ResetRegistry();
    SetMachineRoot(root_);
  }
  void TearDown() override {
    ResetMachineRoot();
    ResetRegistry();
  }

  fs::path C(std::string_view relative) const { return root_ / "drive_c" / relative; }
  // The path is relative to the temporary folder, since the machine lives at temp_/machine; the
  // host path of the written file is returned.
  fs::path WriteC(std::string_view relative, std::string_view bytes = "data") const {
    return temp_.WriteFile("machine/drive_c/" + std::string(relative), bytes);
  }
  // "Z:\tmp\...\outside\name": the host file through the z: drive.
  std::u16string ThroughZ(std::string_view name) const {
    // Built from the host path: with outside_ at /tmp/t/outside and the name victim.txt this gives
    // Z:\tmp\t\outside\victim.txt once the slashes are turned.
    std::u16string path = u"Z:" + platform::Utf8ToWide((outside_ / name).string());
    for (char16_t& c : path) {
      if (c == u'/') c = u'\\';
    }
    return path;
  }

  // The queue's raw data; nothing when there is no such value.
  static std::optional<std::vector<uint8_t>> QueueBytes(
      std::u16string_view keyPath = kSessionManager) {
    HKEY key = 0;
    // A missing key is answered like a missing value.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    uint32_t type = 0;
    uint32_t size = 0;
    std::optional<std::vector<uint8_t>> data;
    // The first query passes no buffer and only learns type and size; the second reads the data
    // into a buffer of that size.
    if (RegQueryValueExW(key, kQueueValue, &type, nullptr, &size) == ERROR_SUCCESS) {
      EXPECT_EQ(type, REG_MULTI_SZ);
      data.emplace(size);
      EXPECT_EQ(RegQueryValueExW(key, kQueueValue, &type, data->data(), &size), ERROR_SUCCESS);
    }
    RegCloseKey(key);
    return data;
  }
  // Writes the queue as any program on the machine could.
  static void WriteQueue(std::vector<uint8_t> bytes) {
    HKEY key = 0;
    // RegCreateKeyExW opens the key when it exists and creates it otherwise, so a list can be
    // planted before any MoveFileExW call.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, kQueueValue, REG_MULTI_SZ, bytes.data(),
                             static_cast<uint32_t>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static std::vector<uint8_t> Bytes(std::u16string_view units) {
    // The literals spell out every zero of the list, because the cases compare these bytes exactly
    // with what is stored.
    return platform::Utf16LeBytes(units, false);
  }

  static void Queue(std::u16string_view from, std::optional<std::u16string_view> to,
                    uint32_t flags = 0) {
    SCOPED_TRACE(platform::WideToUtf8(from));
    // Delaying is always added, so callers pass only extra flags such as
    // MOVEFILE_REPLACE_EXISTING; the error code is printed when the call fails.
    EXPECT_TRUE(MoveFileExW(from, to, MOVEFILE_DELAY_UNTIL_REBOOT | flags)) << GetLastError();
  }

  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    // A set keeps the names sorted, so folder contents compare whatever order the listing gives.
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  test::TempFolder temp_;
  fs::path root_;
  fs::path outside_;
};

// --- Queueing ---

TEST_F(MachineStartTest, DelayedOperationsAreStoredAsWindowsStoresThem) {
  const fs::path old = WriteC("Temp/old.tmp");
  Queue(u"C:\\Temp\\old.tmp", std::nullopt);
  Queue(u"c:/dir/new.dll", u"C:\\WINDOWS\\system32\\x.dll", MOVEFILE_REPLACE_EXISTING);

  // Pairs of strings; a delete has an empty target; the list ends with one
  // more zero.
  const std::vector<uint8_t> expected = Bytes(
      u"\\??\\C:\\Temp\\old.tmp\0"
      u"\0"
      u"\\??\\c:\\dir\\new.dll\0"
      u"!\\??\\C:\\WINDOWS\\system32\\x.dll\0"
      u"\0"sv);
  // The replace flag is stored as a "!" before the target.
  EXPECT_EQ(QueueBytes(), expected);
  // CurrentControlSet is a link: the value lives in ControlSet001.
  EXPECT_EQ(QueueBytes(u"System\\ControlSet001\\Control\\Session Manager"), expected);
  // The empty strings inside survive the hive file.
  ResetRegistry();
  // After ResetRegistry the value is read back from the hive file, so the empty target strings
  // have to survive saving.
  EXPECT_EQ(QueueBytes(), expected);
  EXPECT_TRUE(fs::exists(old));  // nothing happens before the machine starts
}

// The list is appended to after its last whole operation, whatever ended it.
TEST_F(MachineStartTest, AppendingKeepsTheListWellFormed) {
  struct Case {
    const char* Name;
    std::optional<std::u16string_view> Before;
    std::u16string_view After;
  };
  // E.g. for "a source without target" the dangling source C:\b is dropped and the new delete
  // follows a's empty target, closed by its own empty target and one list zero.
  const Case cases[] = {
      {"no list yet", std::nullopt, u"\\??\\C:\\n\0\0\0"sv},
      {"a whole list", u"\\??\\C:\\a\0\0\0"sv, u"\\??\\C:\\a\0\0\\??\\C:\\n\0\0\0"sv},
      {"without its final zero", u"\\??\\C:\\a\0\0"sv, u"\\??\\C:\\a\0\0\\??\\C:\\n\0\0\0"sv},
      {"a source without target", u"\\??\\C:\\a\0\0\\??\\C:\\b\0"sv,
       u"\\??\\C:\\a\0\0\\??\\C:\\n\0\0\0"sv},
      {"only the end", u"\0"sv, u"\\??\\C:\\n\0\0\0"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    // Each case starts without a value; the result is ignored because the first case has none.
    RegDeleteValueW(key, kQueueValue);
    RegCloseKey(key);
    // The list is planted directly, as another program on the machine might leave it.
    if (c.Before) WriteQueue(Bytes(*c.Before));
    Queue(u"C:\\n", std::nullopt);
    EXPECT_EQ(QueueBytes(), Bytes(c.After));
  }
}

TEST_F(MachineStartTest, DelayedOperationsNeedFullDrivePaths) {
  struct Case {
    std::u16string_view From;
    std::optional<std::u16string_view> To;
    uint32_t Flags;
  };
  // Rejected in turn: a relative source, a drive-relative one, a UNC path, an empty source, a
  // relative target, an empty target with the replace flag, and copying together with delaying.
  const Case cases[] = {
      {u"old.tmp", std::nullopt, 0},
      {u"C:old.tmp", std::nullopt, 0},
      {u"\\\\server\\share\\old.tmp", std::nullopt, 0},
      {u"", std::nullopt, 0},
      {u"C:\\old.tmp", u"new.tmp", 0},
      {u"C:\\old.tmp", u"", MOVEFILE_REPLACE_EXISTING},
      {u"C:\\old.tmp", u"C:\\new.tmp", MOVEFILE_COPY_ALLOWED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.From) + " -> " +
                 (c.To ? platform::WideToUtf8(*c.To) : "(delete)"));
    // Clearing the error first shows that each rejected call sets ERROR_INVALID_PARAMETER itself.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(MoveFileExW(c.From, c.To, MOVEFILE_DELAY_UNTIL_REBOOT | c.Flags));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // None of the rejected calls may create the value.
  EXPECT_EQ(QueueBytes(), std::nullopt);
}

// --- Carrying the queue out ---

TEST_F(MachineStartTest, TheStartCarriesOutTheQueueInOrderAndClearsIt) {
  WriteC("Temp/old.tmp");
  fs::create_directories(C("Temp/empty"));
  WriteC("Temp/full/file.txt");
  WriteC("dir/new.dll", "new");
  WriteC("windows/system32/x.dll", "old");
  WriteC("a.txt", "a");
  WriteC("b.txt", "b");
  WriteC("first.txt", "chain");

  Queue(u"C:\\Temp\\old.tmp", std::nullopt);
  Queue(u"C:\\Temp\\empty", std::nullopt);
  Queue(u"C:\\Temp\\full", std::nullopt);      // a folder that is not empty stays
  Queue(u"C:\\Temp\\gone.tmp", std::nullopt);  // already gone: nothing to do
  Queue(u"C:\\dir\\new.dll", u"C:\\windows\\system32\\x.dll", MOVEFILE_REPLACE_EXISTING);
  Queue(u"C:\\a.txt", u"C:\\b.txt");  // no replacing without "!"
  Queue(u"C:\\first.txt", u"C:\\second.txt");
  Queue(u"C:\\second.txt", u"C:\\third.txt");  // needs the one before

  // Five count as carried: the file and empty-folder deletes, the replacing move and both links of
  // the chain; the missing gone.tmp is neither counted nor reported.
  const MachineStartResult result = RunMachineStart();
  EXPECT_EQ(result.Carried, 5);
  // Problems come in queue order: the non-empty folder and the move onto the existing b.txt, each
  // with its error number.
  EXPECT_THAT(result.Problems,
              ElementsAre(AllOf(HasSubstr("C:\\Temp\\full"), HasSubstr("Error 145")),
                          AllOf(HasSubstr("C:\\a.txt"), HasSubstr("Error 183"))));
  // The value is removed even though two operations failed.
  EXPECT_EQ(QueueBytes(), std::nullopt);

  EXPECT_EQ(Names(C("Temp")), (std::set<std::string>{"full"}));
  EXPECT_TRUE(fs::exists(C("Temp/full/file.txt")));
  EXPECT_EQ(test::ReadFileBytes(C("windows/system32/x.dll")), "new");
  EXPECT_FALSE(fs::exists(C("dir/new.dll")));
  EXPECT_EQ(test::ReadFileBytes(C("a.txt")), "a");
  EXPECT_EQ(test::ReadFileBytes(C("b.txt")), "b");
  // The chain works only because the operations run in the order they were queued.
  EXPECT_EQ(test::ReadFileBytes(C("third.txt")), "chain");
  EXPECT_FALSE(fs::exists(C("first.txt")));
  EXPECT_FALSE(fs::exists(C("second.txt")));

  // Nothing left for the next start.
  const MachineStartResult again = RunMachineStart();
  // A second start finds no queue, so it neither carries nor reports anything.
  EXPECT_EQ(again.Carried, 0);
  EXPECT_THAT(again.Problems, IsEmpty());
}

// The queue is written by whatever runs on the machine: a path that leads
// out of the machine root, through z: or a link in drive_c, is refused.
TEST_F(MachineStartTest, OperationsLeadingOutOfTheMachineAreRefused) {
  const fs::path victim = temp_.WriteFile("outside/victim.txt", "victim");
  const fs::path victim2 = temp_.WriteFile("outside/victim2.txt", "victim2");
  fs::create_directory_symlink(outside_, C("out"));
  WriteC("inside.txt", "inside");

  const std::u16string throughZ = u"\\??\\" + ThroughZ("victim.txt");
  std::u16string queue;
  // Five pairs, each source followed by its target or by an empty string for a delete; only the
  // last, deleting the link C:\out itself, stays inside the machine.
  for (const std::u16string_view text : {
           std::u16string_view(throughZ), u""sv,                        // delete through z:
           u"\\??\\C:\\out\\victim2.txt"sv, u""sv,                      // delete through a link
           u"\\??\\C:\\inside.txt"sv, u"!\\??\\C:\\out\\victim.txt"sv,  // overwrite outside
           u"\\??\\C:\\out\\victim2.txt"sv, u"\\??\\C:\\stolen.txt"sv,  // take from outside
           u"\\??\\C:\\out"sv, u""sv,  // the link itself lies inside: it goes
       }) {
    queue += text;
    queue += u'\0';
  }
  // The extra zero ends the list.
  queue += u'\0';
  WriteQueue(Bytes(queue));

  const MachineStartResult result = RunMachineStart();
  // Only the link deletion is carried; the other four operations are reported as refused.
  EXPECT_EQ(result.Carried, 1);
  ASSERT_EQ(result.Problems.size(), 4u);
  EXPECT_THAT(result.Problems, Each(AllOf(HasSubstr("Refused"), HasSubstr("leads out"))));
  EXPECT_EQ(test::ReadFileBytes(victim), "victim");
  EXPECT_EQ(test::ReadFileBytes(victim2), "victim2");
  EXPECT_EQ(test::ReadFileBytes(C("inside.txt")), "inside");
  EXPECT_FALSE(fs::exists(C("stolen.txt")));
  // symlink_status looks at the link and not its target, so this checks that the link itself is
  // gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(C("out"))));
  // Nothing was moved into or out of the outside folder.
  EXPECT_EQ(Names(outside_), (std::set<std::string>{"victim.txt", "victim2.txt"}));
  EXPECT_EQ(QueueBytes(), std::nullopt);
}

TEST_F(MachineStartTest, AMalformedQueueIsReadAsFarAsItMakesSense) {
  struct Case {
    const char* Name;
    std::u16string_view Units;
    bool OddByte;  // one byte more than whole code units
    int Carried;
    std::vector<std::string> Problems;  // a piece of each line, in order
  };
  // In most cases real.txt is queued for deletion while keep.txt sits in the broken part, so one
  // carried operation with keep.txt still present shows that only the broken part was skipped.
  const Case cases[] = {
      {"no \\??\\ before a source",
       u"C:\\keep.txt\0\0\\??\\C:\\real.txt\0\0\0"sv,
       false,
       1,
       {"C:\\keep.txt"}},
      {"no \\??\\ before a target",
       u"\\??\\C:\\keep.txt\0C:\\target.txt\0\\??\\C:\\real.txt\0\0\0"sv,
       false,
       1,
       {"C:\\target.txt"}},
      {"a source without its target",
       u"\\??\\C:\\real.txt\0\0\\??\\C:\\keep.txt\0"sv,
       false,
       1,
       {"without a target"}},
      {"data after the end",
       u"\\??\\C:\\real.txt\0\0\0\\??\\C:\\keep.txt\0\0\0"sv,
       false,
       1,
       {"after the end"}},
      {"no final zero and an odd byte", u"\\??\\C:\\real.txt\0\0"sv, true, 1, {}},
      {"only zeros", u"\0\0\0"sv, false, 0, {}},
      {"a drive the machine lacks",
       u"\\??\\Q:\\x\0\0\\??\\C:\\real.txt\0\0\0"sv,
       false,
       1,
       {"Q:\\x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteC("keep.txt");
    WriteC("real.txt");
    std::vector<uint8_t> bytes = Bytes(c.Units);
    // One stray byte after the last whole code unit; the case expects it ignored without a
    // problem.
    if (c.OddByte) bytes.push_back('x');
    WriteQueue(bytes);

    const MachineStartResult result = RunMachineStart();
    EXPECT_EQ(result.Carried, c.Carried);
    ASSERT_EQ(result.Problems.size(), c.Problems.size());
    for (std::size_t i = 0; i < c.Problems.size(); ++i) {
      EXPECT_THAT(result.Problems[i], HasSubstr(c.Problems[i]));
    }
    EXPECT_TRUE(fs::exists(C("keep.txt")));
    // real.txt survives only in the case where nothing is carried.
    EXPECT_EQ(fs::exists(C("real.txt")), c.Carried == 0);
    // The queue is removed whatever it held.
    EXPECT_EQ(QueueBytes(), std::nullopt);
  }
}

// --- delfile's list ---

TEST_F(MachineStartTest, PendingDeletionsAreKeptOnceInOrder) {
  EXPECT_THAT(PendingDeletions(), IsEmpty());
  EXPECT_TRUE(AddPendingDeletion(u"C:\\a.txt"));
  EXPECT_TRUE(AddPendingDeletion(u"C:\\B.txt"));
  // Duplicates are found without regard to case; adding one still succeeds and the first spelling
  // stays.
  EXPECT_TRUE(AddPendingDeletion(u"c:\\A.TXT"));  // listed already
  EXPECT_THAT(PendingDeletions(), ElementsAre(u"C:\\a.txt", u"C:\\B.txt"));

  SetLastError(ERROR_SUCCESS);
  // An empty path is refused and the list is left as it was.
  EXPECT_FALSE(AddPendingDeletion(u""));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_TRUE(SetPendingDeletions({u"C:\\c.txt"}));
  // The list is read back from the hive file after the reset.
  ResetRegistry();  // read back from the hive file
  EXPECT_THAT(PendingDeletions(), ElementsAre(u"C:\\c.txt"));
  // An empty list removes the Pending value but leaves the DelFile key, as the checks below show.
  EXPECT_TRUE(SetPendingDeletions({}));
  EXPECT_THAT(PendingDeletions(), IsEmpty());
  HKEY key = 0;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quellmark\\DelFile", KEY_QUERY_VALUE, &key),
      ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"Pending", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(MachineStartTest, TheStartRetriesDelfilesListAfterTheQueue) {
  const fs::path victim = temp_.WriteFile("outside/victim.txt", "victim");
  WriteC("work/delete.txt");
  // Read-only for everyone on the host, yet the start still removes it.
  fs::permissions(WriteC("work/readonly.txt"), fs::perms(0444));
  WriteC("work/moved.txt");
  const std::u16string outsidePath = ThroughZ("victim.txt");
  // gone.txt is already missing, the z: path leads out of the machine, READONLY.txt differs from
  // the host name only in case, and renamed.txt exists only after the queued rename.
  for (const std::u16string_view path :
       {u"C:\\work\\gone.txt"sv, u"C:\\work\\delete.txt"sv, std::u16string_view(outsidePath),
        u"C:\\Work\\READONLY.txt"sv, u"C:\\work\\renamed.txt"sv}) {
    EXPECT_TRUE(AddPendingDeletion(path));
  }
  // The queue comes first: the file delfile wants gone arrives by a rename.
  Queue(u"C:\\work\\moved.txt", u"C:\\work\\renamed.txt");

  const MachineStartResult result = RunMachineStart();
  // Four: the queued rename plus the deletions of delete.txt, readonly.txt and renamed.txt; the
  // missing gone.txt is not counted.
  EXPECT_EQ(result.Carried, 4);
  EXPECT_THAT(result.Problems, ElementsAre(HasSubstr("leads out")));
  EXPECT_THAT(Names(C("work")), IsEmpty());
  EXPECT_EQ(test::ReadFileBytes(victim), "victim");
  // Only the refused path stays for another time.
  EXPECT_THAT(PendingDeletions(), ElementsAre(outsidePath));
}

// --- Confinement ---

TEST_F(MachineStartTest, PlaceInMachineResolvesEveryLinkButTheLast) {
  WriteC("file.txt");
  fs::create_directories(outside_ / "sub");
  fs::create_directory_symlink(outside_, C("out"));
  fs::create_directory_symlink(outside_ / "sub", C("deep"));
  fs::create_directory_symlink(root_ / "drive_c", outside_ / "back");
  fs::create_symlink("/nowhere", C("dangling"));
  struct Case {
    fs::path Path;
    MachinePlace Place;
  };
  // Every link on the way is resolved except the last name, so C:\out is inside while
  // C:\out\file.txt is not; a missing last name still counts as inside, and a missing or dangling
  // folder on the way gives FolderMissing.
  const Case cases[] = {
      {C("file.txt"), MachinePlace::Inside},
      {C("missing.txt"), MachinePlace::Inside},
      {C("out"), MachinePlace::Inside},  // the link itself
      {C("out/file.txt"), MachinePlace::Outside},
      {C("deep/../x"), MachinePlace::Outside},  // ".." after a link leads out
      {root_ / "system.reg", MachinePlace::Inside},
      {root_, MachinePlace::Outside},                      // the root itself lies in its parent
      {outside_ / "back/file.txt", MachinePlace::Inside},  // a link from outside into it
      {outside_ / "x", MachinePlace::Outside},
      {"/", MachinePlace::Outside},
      {C("missing/x"), MachinePlace::FolderMissing},
      {C("dangling/x"), MachinePlace::FolderMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path.string());
    EXPECT_EQ(PlaceInMachine(c.Path), c.Place);
  }
}

}  // namespace
}  // namespace qm::os

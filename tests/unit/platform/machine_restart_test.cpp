/*
 * Tests restarting the emulated machine in three layers: the whole restart run by `restart_probe`
 * and its helper `qmrestart`, `CompleteMachineRestart` called in this process, and the helper's
 * command line and exit codes. Each case seeds RunOnce and Run values under HKLM and HKCU, file
 * operations queued for the next reboot and pending deletions. It then checks which command was
 * started, which values and files remain, and what was reported. A started probe writes its
 * arguments one per line into a mark file, which `WaitForLines` waits for. `RestartRun` spawns the
 * probe with all output on one pipe, so its output and exit code can be read after every program
 * in the chain has ended. The machine tree, the registry reset and the drive C mapping come from
 * `SkeletonMachineTest`.
 */
#include "platform/os/machine_restart.h"
#include "platform/host/restart_completion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/utf16_bytes.h"
#include "platform/host/windows_paths.h"
#include "platform/os/environment.h"
#include "platform/os/files.h"
#include "platform/os/pending_deletions.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "support/pe_image_builder.h"
#include "support/run_program.h"
#include "support/skeleton_machine_fixture.h"
#include "support/temp_folder.h"

// Passed to `posix_spawn`, so the probe runs with this process's environment.
extern char** environ;

namespace qm::os {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Key paths, relative to HKLM or HKCU, that the restart reads and the tests seed.
constexpr std::u16string_view kRunOnce = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr std::u16string_view kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Bounds every wait on a mark file or on pipe output, so a missing program turns into a failed
// check and not a hung test.
constexpr auto kPatience = std::chrono::seconds(10);

std::u16string Wide(std::string_view utf8) {
  return platform::Utf8ToWide(utf8);
}

// A failed `ASSERT` here returns only from this helper, and the calling test goes on.
void SetString(HKEY root, std::u16string_view path, std::u16string_view name,
               std::u16string_view text, uint32_t type = REG_SZ) {
  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyExW(root, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const std::vector<uint8_t> data = platform::Utf16LeBytes(text, true);
  EXPECT_EQ(RegSetValueExW(key, name, type, data.data(), static_cast<uint32_t>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The value's text as stored; nothing when there is no such value.
std::optional<std::u16string> StoredString(HKEY root, std::u16string_view path,
                                           std::u16string_view name) {
  HKEY key = 0;
  // A missing key reads the same as a missing value.
  if (RegOpenKeyExW(root, path, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::u16string> text;
  // The buffer holds 4096 bytes, which bounds the values this helper can read. On success `size`
  // is the number of bytes of data.
  std::vector<uint8_t> data(4096);
  uint32_t size = static_cast<uint32_t>(data.size());
  if (RegQueryValueExW(key, name, nullptr, data.data(), &size) == ERROR_SUCCESS) {
    text = platform::Utf16FromLeBytes(data.data(), size);
    // One trailing NUL is dropped, so a value stored with its terminator compares equal to plain
    // text.
    if (!text->empty() && text->back() == u'\0') text->pop_back();
  }
  RegCloseKey(key);
  return text;
}

// The lines of a file once it exists; nothing when it did not appear in time.
std::optional<std::vector<std::string>> WaitForLines(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Polls every 10 ms until the file exists or `kPatience` has passed.
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> lines;
  std::istringstream stream(test::ReadFileBytes(file));
  // One line per argument the probe wrote, split at '\n'.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// restart_probe started by the test, its output streams on one pipe that
// every program after it inherits (the helper and the program it starts).
// Killed and reaped when the object goes away, also after a failed check.
class RestartRun {
 public:
  // The pipe is opened with `O_CLOEXEC` so its ends do not leak into other children. The dup2
  // copies onto descriptors 1 and 2 lose that flag, so the probe and everything it starts write to
  // the pipe. Standard input is /dev/null. If the pipe fails, `pid_` stays 0 and `output_` stays
  // -1, and `Started` is false.
  explicit RestartRun(const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    const fs::path program = test::BuiltProgram("restart_probe");
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // The pointers refer into `argv`'s strings, which must stay alive until `posix_spawn` returns.
    for (std::string& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, pointers.data(), environ) != 0) {
      // With `pid_` at 0, `Started` reports the failure and the destructor neither signals nor
      // waits.
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // The write end was closed just before this, so the read end sees end of file once the last
    // program holding the pipe has ended. If this process kept its copy, `OutputOfAll` would
    // always time out.
    output_ = ends[0];
  }
  ~RestartRun() {
    // A probe that is still running is killed, then reaped through `ExitCode`, so none outlives
    // the test. Once `ExitCode` has run, `pid_` is 0 and nothing is killed.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    ExitCode();
    if (output_ >= 0) ::close(output_);
  }
  RestartRun(const RestartRun&) = delete;
  RestartRun& operator=(const RestartRun&) = delete;

  bool Started() const { return pid_ > 0; }

  // Everything written until the last holder of the pipe has ended;
  // nothing when that took too long.
  std::optional<std::string> OutputOfAll() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Each round waits only for the time left before the deadline. `EINTR` from `poll` or `read`
    // retries. A timeout or a `poll` error gives nothing. A read of zero means every writer has
    // closed the pipe, and the text so far is returned; a read error also returns it.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd waiting{output_, POLLIN, 0};
      const int polled = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return std::nullopt;
      char buffer[512];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // The probe's exit code (-1 when killed or not started).
  int ExitCode() {
    // The first call waits and caches the result, and later calls return the cached code. A probe
    // ended by the destructor's SIGKILL is not `WIFEXITED`, so it reads as -1.
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = 0;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return code_;
  }

 private:
  // 0 while not started or once reaped.
  pid_t pid_ = 0;
  int output_ = -1;
  int code_ = -1;
};

class MachineRestartTest : public test::SkeletonMachineTest {
 protected:
  // A copy of restart_probe at a path below drive C:.
  fs::path CopyProbe(std::string_view relative) const {
    // `DriveC` gives the host path of a location on the machine's drive C.
    const fs::path copy = DriveC(relative);
    fs::create_directories(copy.parent_path());
    // `copy_file` throws when the target exists, which is why callers check before copying a
    // second time.
    fs::copy_file(test::BuiltProgram("restart_probe"), copy);
    return copy;
  }
  // A command line that makes a probe write its words to `mark`.
  static std::u16string MarkCommand(std::u16string_view program, const fs::path& mark,
                                    std::u16string_view words) {
    // For program "C:\\other.exe", a mark "/tmp/m/other" and the words "run", the result is
    // `C:\other.exe --mark "/tmp/m/other" run`. The mark stays a host path.
    return std::u16string(program) + u" --mark \"" + Wide(mark.string()) + u"\" " +
           std::u16string(words);
  }
  // Host path in Windows form, quoted so a space in it does not split the program name.
  static std::u16string Quoted(const fs::path& host) {
    std::u16string quoted = u"\"";
    quoted += HostPathToWindows(host);
    quoted += u'"';
    return quoted;
  }
};

// --- The whole restart, through the helper program ---

// What a restart does to a machine whose RunOnce and Run keys name another
// program too, with a queued file operation and a delfile entry pending.
TEST_F(MachineRestartTest, TheRestartEndsUsRunsTheMachineStartAndStartsOnlyUs) {
  struct Case {
    const char* Name;
    bool OwnHandler;  // a session-end handler that takes its time to end
  };
  // Both cases run on the same machine, and each one seeds its values again.
  for (const Case& c : {Case{"own session-end handler", true}, Case{"default end", false}}) {
    SCOPED_TRACE(c.Name);
    const test::TempFolder marks;
    const fs::path ourMark = marks / "ours";
    const fs::path otherMark = marks / "other";
    const fs::path ended = marks / "ended";
    const std::u16string probe = Quoted(test::BuiltProgram("restart_probe"));
    // The quoted "two words" checks that the argument's quoting survives the restart.
    SetString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2",
              MarkCommand(probe, ourMark, u"\"two words\" /Scan /RunOnce"));
    // The second pass finds the copy from the first one.
    if (!fs::exists(DriveC("other.exe"))) CopyProbe("other.exe");
    const std::u16string otherRunOnce = MarkCommand(u"C:\\other.exe", otherMark, u"runonce");
    const std::u16string otherRun = MarkCommand(u"C:\\other.exe", otherMark, u"run");
    // Another program's values in both RunOnce keys and in Run: the restart must neither run nor
    // delete them.
    SetString(HKEY_LOCAL_MACHINE, kRunOnce, u"Other", otherRunOnce);
    SetString(HKEY_CURRENT_USER, kRunOnce, u"Other", otherRunOnce);
    SetString(HKEY_LOCAL_MACHINE, kRun, u"Other", otherRun);
    temp_.WriteFile("machine/drive_c/queued.tmp", "queued");
    // A delete queued until reboot, with no target, which the restart must carry out.
    ASSERT_TRUE(MoveFileExW(u"C:\\queued.tmp", std::nullopt, MOVEFILE_DELAY_UNTIL_REBOOT));
    temp_.WriteFile("machine/drive_c/kept.dll", "kept");
    ASSERT_TRUE(AddPendingDeletion(u"C:\\kept.dll"));

    std::vector<std::string> arguments{"--root", root_.string(), "--restart"};
    // With `--ended` the probe's session-end handler writes that file before ending, which is how
    // the check below knows the helper waited.
    if (c.OwnHandler) arguments.insert(arguments.end(), {"--ended", ended.string()});
    RestartRun run(arguments);
    ASSERT_TRUE(run.Started());

    // The mark appears only if our program was started again after the restart.
    const std::optional<std::vector<std::string>> words = WaitForLines(ourMark);
    ASSERT_TRUE(words) << "the program was not started again";
    // The helper waited until we had ended.
    if (c.OwnHandler) {
      EXPECT_TRUE(fs::exists(ended));
    }
    EXPECT_THAT(*words, ElementsAre("two words", "/Scan", "/RunOnce"));
    // Nothing written (no problems, no failed start) by anyone in the chain.
    EXPECT_EQ(run.OutputOfAll(), "");
    EXPECT_EQ(run.ExitCode(), 0);

    ResetRegistry();
    // Our value is gone, the other program's values are untouched, and its mark never appeared.
    // The queued delete and the pending deletion both happened, and no rename operations remain
    // queued.
    EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2"), std::nullopt);
    EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"Other"), otherRunOnce);
    EXPECT_EQ(StoredString(HKEY_CURRENT_USER, kRunOnce, u"Other"), otherRunOnce);
    EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRun, u"Other"), otherRun);
    EXPECT_FALSE(fs::exists(otherMark));
    EXPECT_FALSE(fs::exists(DriveC("queued.tmp")));
    EXPECT_FALSE(fs::exists(DriveC("kept.dll")));
    EXPECT_THAT(PendingDeletions(), IsEmpty());
    EXPECT_EQ(
        StoredString(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Session Manager",
                     u"PendingFileRenameOperations"),
        std::nullopt);
  }
}

// Without a helper that can start, the program goes on as if nothing had
// been asked: it is not ended and nothing of the restart happens.
TEST_F(MachineRestartTest, WithoutItsHelperTheRestartFailsAndChangesNothing) {
  struct Case {
    const char* Name;
    std::function<void(const fs::path& folder)> Helper;
    // The number expected in "RestartMachine failed: <n>", one for each way the helper is missing
    // or unusable.
    std::string Error;
  };
  const Case cases[] = {
      {"no helper beside the program", [](const fs::path&) {}, "2"},
      // Without an execute bit even root cannot run it.
      {"a helper that is not executable",
       [](const fs::path& folder) {
         std::ofstream(folder / "qmrestart") << "#!/bin/sh\nexit 0\n";
         // Mode 0644: no execute bit for anyone.
         fs::permissions(folder / "qmrestart", fs::perms(0644));
       },
       "5"},
      // The helper could not name the program to start again.
      {"a program on no drive of the machine",
       [this](const fs::path& folder) {
         fs::copy_file(test::BuiltProgram("qmrestart"), folder / "qmrestart");
         // The "z:" mapping, which points at "/" as restored below, is what puts host paths on a
         // drive. Without it the program's folder has no Windows path.
         fs::remove(root_ / "dosdevices" / "z:");
       },
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A folder holding only the program, and the helper if the case puts one there.
    const test::TempFolder lonely;
    const fs::path program = lonely / "quellmark";
    fs::copy_file(test::BuiltProgram("restart_probe"), program);
    c.Helper(lonely.Path());
    const fs::path mark = lonely / "mark";
    const std::u16string command = MarkCommand(Quoted(program), mark, u"/Scan /RunOnce");
    SetString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2", command);
    temp_.WriteFile("machine/drive_c/queued.tmp", "queued");
    ASSERT_TRUE(MoveFileExW(u"C:\\queued.tmp", std::nullopt, MOVEFILE_DELAY_UNTIL_REBOOT));

    // The probe runs to its end here, since it is not expected to be ended.
    const test::ProgramResult result =
        test::RunProgram(program, {"--root", root_.string(), "--restart"});
    EXPECT_EQ(result.exitCode, 1);  // RestartMachine answered false and did not end us
    EXPECT_EQ(result.err, "RestartMachine failed: " + c.Error + "\n");

    ResetRegistry();
    // The value, the queued file and the missing mark show that nothing of the restart took place.
    EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2"), command);
    EXPECT_TRUE(fs::exists(DriveC("queued.tmp")));
    EXPECT_FALSE(fs::exists(mark));
    // `symlink_status` sees the link itself, even a dangling one, so "z:" is recreated only when
    // it is gone.
    if (!fs::exists(fs::symlink_status(root_ / "dosdevices" / "z:"))) {
      fs::create_directory_symlink("/", root_ / "dosdevices" / "z:");
    }
  }
}

// --- Completing a restart, in this process ---

constexpr std::u16string_view kOurProgram = u"C:\\Program Files\\Quellmark\\Quellmark.exe";
// Quoted because the path holds a space.
constexpr std::u16string_view kOurProgramQuoted =
    u"\"C:\\Program Files\\Quellmark\\Quellmark.exe\"";

class CompleteRestartTest : public MachineRestartTest {
 protected:
  void SetUp() override {
    MachineRestartTest::SetUp();
    // Real programs at our path and at "C:\\other.exe", so commands naming them can start.
    CopyProbe("Program Files/Quellmark/Quellmark.exe");
    CopyProbe("other.exe");
  }
  // Removes both names from RunOnce under both roots. A key that cannot be opened is skipped, so
  // this also works before any key exists.
  static void ClearRunOnce() {
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (const std::u16string_view name : {u"QMK2", u"Other"}) {
        HKEY key = 0;
        if (RegOpenKeyExW(root, kRunOnce, KEY_SET_VALUE, &key) != ERROR_SUCCESS) continue;
        RegDeleteValueW(key, name);
        RegCloseKey(key);
      }
    }
  }
};

// HKLM before HKCU; the first value of ours is taken, every other value
// stays as it was.
TEST_F(CompleteRestartTest, TheFirstValueOfOurProgramIsDeletedAndStarted) {
  struct Case {
    const char* Name;
    bool InMachine;    // HKLM holds a value of ours
    bool InUser;       // HKCU holds one
    bool DenyMachine;  // HKLM's RunOnce key cannot be opened
    HKEY Started;
  };
  const Case cases[] = {
      {"ours in both", true, true, false, HKEY_LOCAL_MACHINE},
      {"ours in the user's key only", false, true, false, HKEY_CURRENT_USER},
      {"the machine's key denied", true, true, true, HKEY_CURRENT_USER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearRunOnce();
    const test::TempFolder marks;
    const std::u16string machineCommand =
        MarkCommand(kOurProgramQuoted, marks / "ours", u"machine");
    const std::u16string userCommand = MarkCommand(kOurProgramQuoted, marks / "ours", u"user");
    const std::u16string otherCommand = MarkCommand(u"C:\\other.exe", marks / "other", u"other");
    // "Other" comes first in the key's order.
    SetString(HKEY_LOCAL_MACHINE, kRunOnce, u"Other", otherCommand);
    SetString(HKEY_CURRENT_USER, kRunOnce, u"Other", otherCommand);
    if (c.InMachine) SetString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2", machineCommand);
    if (c.InUser) SetString(HKEY_CURRENT_USER, kRunOnce, u"QMK2", userCommand);
    // HKLM's RunOnce cannot be opened until the call returns. It is opened again right after, so
    // the checks below can read it.
    SetRegistryKeyDenied(HKEY_LOCAL_MACHINE, kRunOnce, c.DenyMachine);

    const MachineRestartResult result = CompleteMachineRestart(kOurProgram);
    SetRegistryKeyDenied(HKEY_LOCAL_MACHINE, kRunOnce, false);
    const bool machineStarted = c.Started == HKEY_LOCAL_MACHINE;
    // "ours in both" starts the HKLM command and leaves the HKCU one. "user only" starts HKCU.
    // "denied" reports one problem for HKLM with "Error 5", starts HKCU, and leaves HKLM's value
    // untouched.
    EXPECT_EQ(result.StartedCommand, machineStarted ? machineCommand : userCommand);
    EXPECT_EQ(result.StartError, ERROR_SUCCESS);
    if (c.DenyMachine) {
      EXPECT_THAT(result.Problems,
                  ElementsAre(AllOf(HasSubstr("HKLM\\Software\\Microsoft"), HasSubstr("Error 5"))));
    } else {
      EXPECT_THAT(result.Problems, IsEmpty());
    }
    EXPECT_EQ(WaitForLines(marks / "ours"),
              std::vector<std::string>{machineStarted ? "machine" : "user"});

    // HKLM keeps our value only when it held one and it was not started, as in the denied case.
    EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2"),
              c.InMachine && !machineStarted ? std::optional(machineCommand) : std::nullopt);
    EXPECT_EQ(StoredString(HKEY_CURRENT_USER, kRunOnce, u"QMK2"),
              machineStarted ? std::optional(userCommand) : std::nullopt);
    EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"Other"), otherCommand);
    EXPECT_EQ(StoredString(HKEY_CURRENT_USER, kRunOnce, u"Other"), otherCommand);
  }
}

// Our program is the same file, however the command spells it; a command
// that merely mentions it is not ours.
TEST_F(CompleteRestartTest, ACommandIsOursWhenItsProgramIsOurFile) {
  // A hard link and a symlink to our program, and a byte copy of it.
  fs::create_hard_link(DriveC("Program Files/Quellmark/Quellmark.exe"), DriveC("link.exe"));
  fs::create_symlink(DriveC("Program Files/Quellmark/Quellmark.exe"), DriveC("alias.exe"));
  fs::copy_file(DriveC("Program Files/Quellmark/Quellmark.exe"),
                DriveC("Program Files/Quellmark/Copy.exe"));
  struct Case {
    std::u16string_view Program;  // the command's program part
    uint32_t Type;
    bool Ours;
  };
  // The same file is matched despite case, forward slashes, "." and "..", an expanded variable in
  // `REG_EXPAND_SZ`, a hard link or a symlink. It is not matched for an unexpanded variable in
  // `REG_SZ`, an unquoted path whose space splits it at "C:\Program", a copy, our path as another
  // program's argument, or an empty quoted name.
  const Case cases[] = {
      {kOurProgramQuoted, REG_SZ, true},
      {u"\"c:/program files/QUELLMARK/quellmark.EXE\"", REG_SZ, true},
      {u"\"C:\\Program Files\\Other\\..\\Quellmark\\.\\Quellmark.exe\"", REG_SZ, true},
      {u"\"%ProgramFiles%\\Quellmark\\Quellmark.exe\"", REG_EXPAND_SZ, true},
      {u"C:\\link.exe", REG_SZ, true},
      {u"C:\\alias.exe", REG_SZ, true},
      {u"\"%ProgramFiles%\\Quellmark\\Quellmark.exe\"", REG_SZ, false},  // not expanded
      {u"C:\\Program Files\\Quellmark\\Quellmark.exe", REG_SZ, false},   // "C:\Program"
      {u"\"C:\\Program Files\\Quellmark\\Copy.exe\"", REG_SZ, false},
      {u"C:\\other.exe \"C:\\Program Files\\Quellmark\\Quellmark.exe\"", REG_SZ, false},
      {u"\"\"", REG_SZ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.Program));
    ClearRunOnce();
    const test::TempFolder marks;
    const std::u16string command = MarkCommand(c.Program, marks / "mark", u"/Scan");
    SetString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2", command, c.Type);

    const MachineRestartResult result = CompleteMachineRestart(kOurProgram);
    EXPECT_THAT(result.Problems, IsEmpty());
    EXPECT_EQ(result.StartError, ERROR_SUCCESS);
    if (c.Ours) {
      // The command as started: an expandable one expanded.
      EXPECT_EQ(result.StartedCommand,
                c.Type == REG_EXPAND_SZ ? ExpandEnvironmentStringsW(command) : command);
      EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2"), std::nullopt);
      EXPECT_EQ(WaitForLines(marks / "mark"), std::vector<std::string>{"/Scan"});
    } else {
      EXPECT_EQ(result.StartedCommand, u"");
      EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2"), command);
    }
  }
}

TEST_F(CompleteRestartTest, NothingStartsWithoutAValueOfOurs) {
  const std::u16string otherCommand = u"C:\\other.exe /Scan /RunOnce";
  // No RunOnce keys at all, then values of other programs only (one of them
  // under our value's name).
  for (const bool otherValues : {false, true}) {
    SCOPED_TRACE(otherValues ? "other values" : "no keys");
    if (otherValues) {
      SetString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2", otherCommand);
      SetString(HKEY_CURRENT_USER, kRunOnce, u"Other", otherCommand);
    }
    const MachineRestartResult result = CompleteMachineRestart(kOurProgram);
    EXPECT_EQ(result.StartedCommand, u"");
    EXPECT_EQ(result.StartError, ERROR_SUCCESS);
    EXPECT_THAT(result.Problems, IsEmpty());
    if (otherValues) {
      EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2"), otherCommand);
      EXPECT_EQ(StoredString(HKEY_CURRENT_USER, kRunOnce, u"Other"), otherCommand);
    }
  }
  // A program that cannot be found has no value either.
  const MachineRestartResult missing = CompleteMachineRestart(u"C:\\missing.exe");
  EXPECT_EQ(missing.StartedCommand, u"");
  EXPECT_THAT(missing.Problems,
              ElementsAre(AllOf(HasSubstr("C:\\missing.exe"), HasSubstr("Error 2"))));
}

// The value goes before the command runs: one that cannot start is not
// tried again at every start.
TEST_F(CompleteRestartTest, AValueWhoseProgramCannotStartIsDeletedAndReported) {
  struct Case {
    const char* Name;
    std::string Bytes;
    fs::perms Permissions;
    uint32_t Error;
  };
  // A program image built for Windows, which the host cannot run, hence `ERROR_BAD_EXE_FORMAT`.
  const test::PeImage windowsProgram = test::BuildPeImage(test::PeKind::Pe32, std::nullopt);
  const Case cases[] = {
      {"not executable", "#!/bin/sh\nexit 0\n", fs::perms(0644), ERROR_ACCESS_DENIED},
      {"a Windows program image", std::string(windowsProgram.Text()), fs::perms(0755),
       ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path program =
        temp_.WriteFile("machine/drive_c/Program Files/Quellmark/Quellmark.exe", c.Bytes);
    fs::permissions(program, c.Permissions);
    const std::u16string command = std::u16string(kOurProgramQuoted) + u" /Scan /RunOnce";
    SetString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2", command);

    const MachineRestartResult result = CompleteMachineRestart(kOurProgram);
    // `StartedCommand` holds the command even though it failed, and `StartError` holds why. The
    // value is already gone.
    EXPECT_EQ(result.StartedCommand, command);
    EXPECT_EQ(result.StartError, c.Error);
    EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2"), std::nullopt);
  }
}

// --- The helper program's command line and exit code ---

TEST_F(CompleteRestartTest, TheHelperRejectsBadArgumentsAndDoesNothing) {
  // A queued operation whose file must still exist at the end, showing that a rejected command
  // line changed nothing.
  temp_.WriteFile("machine/drive_c/queued.tmp", "queued");
  ASSERT_TRUE(MoveFileExW(u"C:\\queued.tmp", std::nullopt, MOVEFILE_DELAY_UNTIL_REBOOT));
  const std::string root = root_.string();
  const std::string program = platform::WideToUtf8(kOurProgram);
  // No arguments, `--program` or `--root` missing, `--wait-fd` not a number or negative, an extra
  // word, and `--program` without its value. Each one must give exit code 2 and a message.
  const std::vector<std::string> cases[] = {
      {},
      {"--root", root},
      {"--program", program},
      {"--root", root, "--program", program, "--wait-fd", "x"},
      {"--root", root, "--program", program, "--wait-fd", "-1"},
      {"--root", root, "--program", program, "extra"},
      {"--root", root, "--program"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const test::ProgramResult result = test::RunProgram(test::BuiltProgram("qmrestart"), arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err, "");
  }
  EXPECT_TRUE(fs::exists(DriveC("queued.tmp")));
}

TEST_F(CompleteRestartTest, TheHelperReportsEachFailureOnALineAndInItsExitCode) {
  const std::u16string command = std::u16string(kOurProgramQuoted) + u" --mark " +
                                 Wide((temp_ / "mark").string()) + u" /Scan /RunOnce";
  const auto setOurValue = [&] { SetString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2", command); };
  // "b.txt" already exists, so the queued rename has a target in its way, and the helper must
  // report it.
  const auto queueFailingRename = [this] {
    temp_.WriteFile("machine/drive_c/a.txt", "a");
    temp_.WriteFile("machine/drive_c/b.txt", "b");
    ASSERT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
  };
  const auto setValueOfUnstartableProgram = [&] {
    setOurValue();
    // Mode 0644 leaves our program without an execute bit.
    fs::permissions(DriveC("Program Files/Quellmark/Quellmark.exe"), fs::perms(0644));
  };
  struct Case {
    const char* Name;
    std::function<void()> Prepare;
    std::vector<std::string> Extra;  // more arguments
    std::string Input;               // its standard input
    int ExitCode;
    std::vector<std::string> Lines;  // a piece of each line on standard error
    bool Started;                    // our program ran
    bool ValueLeft;                  // our value is still there
  };
  // With nothing to do the exit code is 0 and there are no lines. `--wait-fd 0` reads the input to
  // its end before starting our program. A failing rename and an unstartable program each give
  // exit code 1 and one line; our value is gone in both. An unreadable descriptor stops the helper
  // before it touches the value, so the value is left.
  const Case cases[] = {
      {"nothing to do", [] {}, {}, "", 0, {}, false, false},
      {"our value, after reading the input to its end",
       setOurValue,
       {"--wait-fd", "0"},
       "anything",
       0,
       {},
       true,
       false},
      {"a queued operation that fails", queueFailingRename, {}, "", 1, {"Error 183"}, false, false},
      {"our program cannot start",
       setValueOfUnstartableProgram,
       {},
       "",
       1,
       {"cannot start \"C:\\Program Files\\Quellmark\\Quellmark.exe\" --mark"},
       false,
       false},
      {"a descriptor that cannot be read",
       setOurValue,
       {"--wait-fd", "1000"},
       "",
       1,
       {"cannot read descriptor 1000"},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearRunOnce();
    // Undoes a previous case's mark and its permission change.
    fs::remove(temp_ / "mark");
    fs::permissions(DriveC("Program Files/Quellmark/Quellmark.exe"), fs::perms(0755));
    c.Prepare();
    std::vector<std::string> arguments{"--root", root_.string(), "--program",
                                       platform::WideToUtf8(kOurProgram)};
    arguments.insert(arguments.end(), c.Extra.begin(), c.Extra.end());
    const test::ProgramResult result =
        test::RunProgram(test::BuiltProgram("qmrestart"), arguments, c.Input);
    EXPECT_EQ(result.exitCode, c.ExitCode) << result.err;
    std::vector<std::string> lines;
    std::istringstream stream(result.err);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    // A count mismatch ends the whole test here, with the helper's standard error in the message.
    ASSERT_EQ(lines.size(), c.Lines.size()) << result.err;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(c.Lines[i]));
    if (c.Started) {
      EXPECT_EQ(WaitForLines(temp_ / "mark"), (std::vector<std::string>{"/Scan", "/RunOnce"}));
    }
    EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kRunOnce, u"QMK2"),
              c.ValueLeft ? std::optional(command) : std::nullopt);
  }
}

}  // namespace
}  // namespace qm::os

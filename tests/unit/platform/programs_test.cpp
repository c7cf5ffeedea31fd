/*
 * Tests how Windows-style program starting behaves on a Linux host: splitting command lines,
 * finding program files, starting them with ShellExecuteExW, waiting on them, reading exit codes,
 * ending them and reaping their zombies. Small helpers read /proc/<pid>/stat to tell whether a
 * started process is still this test's child, running or a zombie, and poll such conditions for up
 * to ten seconds. ProgramGuard kills, reaps and closes each started handle even when a test fails
 * midway. The ProgramsTest fixture writes or copies test programs into the test machine's drive C,
 * and its TearDown kills any named children a failed test left behind.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/os/command_line.h"
#include "platform/os/event.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/handle_table.h"
#include "platform/os/linux/process_object.h"
#include "platform/os/processes.h"
#include "platform/os/program_start.h"
#include "platform/os/security.h"
#include "platform/os/win32_errors.h"
#include "platform/running_programs.h"
#include "support/pe_image_builder.h"
#include "support/skeleton_machine_fixture.h"
#include "support/temp_folder.h"

// The process environment, passed to posix_spawn so the foreign child gets the test's own
// environment.
extern char** environ;

namespace qm::os {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// ---- Command lines ---------------------------------------------------------

struct SplitCase {
  // The raw text given to SplitCommandLineArguments and the words it must produce, in order.
  std::u16string_view text;
  std::vector<std::u16string> words;
};

// Each case is one backslash and quote rule. For example, u"a\\\\\\\"b" is a, three backslashes, a
// quote and b. That is 2n+1 backslashes with n = 1, so one backslash and a literal quote remain,
// giving a\"b. With four backslashes (n = 2) the quote is not literal: two backslashes remain and
// the quote opens a quoted part.
TEST(CommandLineTest, SplitsParametersByWindowsRules) {
  const SplitCase cases[] = {
      {u"a b", {u"a", u"b"}},
      {u"  a\t\tb  ", {u"a", u"b"}},
      {u"\"a b\" c", {u"a b", u"c"}},
      {u"a\"b c\"d", {u"ab cd"}},
      {u"\"ab\\\"c\" \"\\\\\" d", {u"ab\"c", u"\\", u"d"}},
      {u"a\\\\\\b", {u"a\\\\\\b"}},                          // backslashes before no quote stay
      {u"a\\\\\\\"b", {u"a\\\"b"}},                          // 2n+1 before a quote: n and the quote
      {u"a\\\\\\\\\"b c\" d e", {u"a\\\\b c", u"d", u"e"}},  // 2n: n, quote counts
      {u"\"a\"\"b\"", {u"a\"b"}},                            // doubled quote inside quotes
      {u"a\"b\"\" c d", {u"ab\" c d"}},                      // ... and the quoted part goes on
      {u"\"\"", {u""}},
      {u"a \"\" b", {u"a", u"", u"b"}},
      {u"a\\", {u"a\\"}},
      {u"\"a\\\\\" b\\\\", {u"a\\", u"b\\\\"}},
      {u"\"open to the end", {u"open to the end"}},
      {u"", {}},
      {u" \t ", {}},
      {u"a\nb", {u"a\nb"}},  // only blanks and tabs separate
  };
  // On failure the input is printed as UTF-8 so the failing case can be identified.
  for (const SplitCase& c : cases) {
    EXPECT_THAT(SplitCommandLineArguments(c.text), ElementsAreArray(c.words))
        << platform::WideToUtf8(c.text);
  }
}

// Expected words from CommandLineToArgvW, and the text CommandLineParameters must return: the rest
// of the line after the program word and its separating blanks, kept exactly as written, quotes
// included.
struct WholeLineCase {
  std::u16string_view line;
  std::vector<std::u16string> words;
  std::u16string_view parameters;
};

TEST(CommandLineTest, ReadsTheProgramByItsOwnRules) {
  const WholeLineCase cases[] = {
      {u"\"C:\\Program Files\\a.exe\" /s \"x y\"",
       {u"C:\\Program Files\\a.exe", u"/s", u"x y"},
       u"/s \"x y\""},
      {u"C:\\a\\b.exe\t  x", {u"C:\\a\\b.exe", u"x"}, u"x"},
      // Backslashes are never escapes in the program, and its quote ends it.
      {u"\"C:\\dir\\\"x y", {u"C:\\dir\\", u"x", u"y"}, u"x y"},
      {u"C:\\a\\\"b c", {u"C:\\a\\\"b", u"c"}, u"c"},
      {u"\"C:\\open to the end", {u"C:\\open to the end"}, u""},
      {u"prog.exe", {u"prog.exe"}, u""},
      {u"prog.exe   ", {u"prog.exe"}, u""},
      {u"", {}, u""},
  };
  for (const WholeLineCase& c : cases) {
    const std::string shown = platform::WideToUtf8(c.line);
    EXPECT_THAT(CommandLineToArgvW(c.line), ElementsAreArray(c.words)) << shown;
    EXPECT_EQ(CommandLineParameters(c.line), c.parameters) << shown;
  }
}

// ---- Helpers for programs the tests start ------------------------------------

// The state letter and parent id of a process; nothing once it is gone.
struct ProcessState {
  // The state letter from /proc stat; 'Z' marks a zombie.
  char State = 0;
  // The parent process id; 0 until read.
  pid_t Parent = 0;
  // The process name, taken from between the parentheses in the stat line.
  std::string Name;
};
// A stat line looks like "1234 (sleep) S 999 ...". The name is cut between the first '(' and the
// last ')' because a name may itself contain blanks or parentheses. The state letter and parent id
// are read from what follows. Returns nothing when the stat file cannot be read, which is the case
// once the process has been reaped.
std::optional<ProcessState> ReadProcessState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return std::nullopt;
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessState state;
  state.Name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  rest >> state.State >> state.Parent;
  return state;
}

// Whether the process is still one of our children, running or a zombie.
bool IsOurUnreapedChild(pid_t pid) {
  // A zombie keeps its /proc entry until reaped, so this stays true until the process is reaped or
  // gets another parent.
  const auto state = ReadProcessState(pid);
  return state && state->Parent == getpid();
}

// True only between the child's end and its reaping.
bool IsOurZombie(pid_t pid) {
  const auto state = ReadProcessState(pid);
  return state && state->Parent == getpid() && state->State == 'Z';
}

// Reaping happens on another thread: give it a generous while.
template <typename Condition>
bool Eventually(Condition condition) {
  // Polls every 10 ms and gives up after 10 seconds, returning false if the condition never held.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Our children (also zombies) whose process name is `name`.
std::vector<pid_t> OurChildrenNamed(std::string_view name) {
  // Used both to check that no child is left and to kill leftovers in TearDown, so zombies count
  // too.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    // Skips /proc entries that are not process ids, such as "self".
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(id);
    const auto state = ReadProcessState(pid);
    if (state && state->Parent == getpid() && state->Name == name) found.push_back(pid);
  }
  return found;
}

// True when the host runs Windows program images itself (a binfmt_misc
// entry for the "MZ" signature), so such an image is not refused there.
bool HostRunsWindowsImages() {
  // The error_code overload makes a missing binfmt_misc folder end the loop, returning false
  // instead of throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/sys/fs/binfmt_misc", ec)) {
    const std::string text = test::ReadFileBytes(entry.path());
    // An entry counts only when it is enabled and matches the signature. The folder's "status"
    // file contains "enabled" but no "magic" line, so it never matches alone.
    if (text.find("enabled") != std::string::npos && text.find("magic 4d5a") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Ends and reaps a program a test started with its handle, also when the
// test failed half-way, and closes the handle.
class ProgramGuard {
 public:
  // Takes over a handle that may be 0 when the start failed.
  explicit ProgramGuard(HANDLE process) : process_(process) {}
  // Order matters. The pidfd is signalled only while a zero-timeout wait still reports the process
  // running, and the following wait reaps it before the handle is closed.
  ~ProgramGuard() {
    // 0 means nothing was started or the handle was released.
    if (process_ == 0) return;
    const auto object = FindProcess(process_);
    if (object && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      SignalPidFd(object->PidFd(), SIGKILL);
    }
    // Waits up to 10 s, so a killed process is collected before the handle goes away.
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
  }
  // Not copyable, so each handle is ended and closed exactly once.
  ProgramGuard(const ProgramGuard&) = delete;
  ProgramGuard& operator=(const ProgramGuard&) = delete;

  HANDLE Get() const { return process_; }
  // 0 when the handle names no known process.
  pid_t Pid() const {
    const auto object = FindProcess(process_);
    return object ? object->Pid() : 0;
  }
  // The test closes the handle itself.
  HANDLE Release() { return std::exchange(process_, 0); }

 private:
  // The process handle; 0 once released.
  HANDLE process_;
};

// Writes every word it gets after the first two, one per line in brackets,
// to the file named by the first, after its working folder, what its
// standard input is, and whether the descriptor named by the second is open.
constexpr std::string_view kEchoScript =
    "#!/bin/sh\n"
    "out=$1\n"
    "fd=$2\n"
    "shift 2\n"
    "{\n"
    "  pwd\n"
    "  readlink /proc/$$/fd/0\n"
    "  if [ -e /proc/$$/fd/$fd ]; then echo open; else echo closed; fi\n"
    "  for word in \"$@\"; do printf '[%s]\\n' \"$word\"; done\n"
    "} > \"$out\"\n";

// A test machine (Windows XP, its registry included) with test programs in
// its system folder.
class ProgramsTest : public test::SkeletonMachineTest {
 protected:
  // Checks that the machine skeleton provides the system folder the tests write into.
  void SetUp() override {
    test::SkeletonMachineTest::SetUp();
    system32_ = DriveC("windows/system32");
    ASSERT_TRUE(fs::is_directory(system32_));
  }
  // These names are the ones the tests copy or build programs under, so only their leftovers are
  // killed.
  void TearDown() override {
    // Children a failed test left running: ours, so ours to end.
    for (const char* name : {"limitsleep", "limitprobe", "map_probe", "sleep"}) {
      for (const pid_t pid : OurChildrenNamed(name)) {
        // SIGKILL cannot be ignored, and the waitpid that follows reaps the process so no zombie
        // carries over into the next test.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    test::SkeletonMachineTest::TearDown();
  }

  // Writes under the machine's drive C. The default permissions are 0755. Permissions are set
  // after the write so a caller can ask for a non-executable file, as plain.txt does.
  fs::path WriteProgram(std::string_view relative, std::string_view text,
                        fs::perms perms = fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec) const {
    // The path is relative to drive C, written with forward slashes.
    const fs::path path = temp_.WriteFile("machine/drive_c/" + std::string(relative), text);
    fs::permissions(path, perms);
    return path;
  }
  // Overwrites an earlier copy. Unlike WriteProgram it gives only owner rwx and execute to group
  // and others (0711).
  fs::path CopyProgram(const fs::path& from, std::string_view relative) const {
    const fs::path path = DriveC(relative);
    fs::create_directories(path.parent_path());
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return path;
  }

  // Starts a program with its handle; 0 (and a failure) when it does not start.
  static HANDLE Start(std::u16string_view file, std::u16string_view parameters,
                      std::u16string_view directory = {}) {
    // SEE_MASK_NOCLOSEPROCESS asks for the process handle in info.Process; without it no handle
    // comes back.
    ShellExecuteInfoW info;
    info.Mask = SEE_MASK_NOCLOSEPROCESS;
    info.File = file;
    info.Parameters = parameters;
    info.Directory = directory;
    info.Show = SW_HIDE;
    const bool started = ShellExecuteExW(info);
    // EXPECT rather than ASSERT because the helper returns a value; callers assert on the returned
    // handle.
    EXPECT_TRUE(started) << platform::WideToUtf8(file) << ": error " << GetLastError();
    // Success and a non-zero handle must agree.
    EXPECT_EQ(started, info.Process != 0);
    return info.Process;
  }

  // Quotes a host path as one Windows command-line word.
  static std::u16string Quoted(const fs::path& path) {
    // The quotes keep a path containing blanks as one word; nothing inside the path is escaped.
    return u"\"" + platform::Utf8ToWide(path.string()) + u"\"";
  }

  // Host path of C:\windows\system32 on the test machine.
  fs::path system32_;
};

// ---- Finding programs --------------------------------------------------------

struct LookupCase {
  // The name given to FindProgramFile.
  std::u16string_view program;
  std::optional<fs::path> found;  // nothing: not found, with `error`
  // Checked only when `found` is empty.
  uint32_t error = ERROR_SUCCESS;
};

// Each lookup starts with the last error cleared, so a stale error cannot pass. A hit is compared
// with fs::equivalent, so differing spellings of the same file still match. The ASSERT on a
// missing hit returns from this helper and skips the remaining cases.
template <std::size_t N>
void ExpectLookups(const LookupCase (&cases)[N]) {
  for (const LookupCase& c : cases) {
    const std::string shown = platform::WideToUtf8(c.program);
    SetLastError(0);
    const std::u16string found = FindProgramFile(c.program);
    if (c.found) {
      ASSERT_FALSE(found.empty()) << shown << ": error " << GetLastError();
      EXPECT_TRUE(fs::equivalent(platform::WideToUtf8(found), *c.found))
          << shown << " found " << platform::WideToUtf8(found);
    } else {
      EXPECT_EQ(found, u"") << shown;
      EXPECT_EQ(GetLastError(), c.error) << shown;
    }
  }
}

// Bare names are matched case-insensitively, with or without .exe. The test program's own folder
// is searched before the system folder, and the host's search path never is. A folder is not a
// program, and a name with an embedded NUL is refused as invalid.
TEST_F(ProgramsTest, FindsBareNamesInTheOwnFolderThenTheSystemFolderOnly) {
  // The test binary's folder, which is where map_probe is built.
  const fs::path own = fs::read_symlink("/proc/self/exe").parent_path();
  ASSERT_TRUE(fs::exists(own / "map_probe")) << "built beside the test";
  WriteProgram("windows/system32/qmtool", "#!/bin/sh\n");
  WriteProgram("windows/system32/delfile", "#!/bin/sh\n");
  WriteProgram("windows/system32/map_probe", "#!/bin/sh\n");  // the own folder wins
  fs::create_directories(system32_ / "sub.exe");              // a folder is no program
  // Our own delfile tool, when it was built, comes first.
  const fs::path delfile = fs::exists(own / "delfile") ? own / "delfile" : system32_ / "delfile";

  // MAP_PROBE.exe also exists in system32, so finding the copy in the own folder proves the search
  // order.
  const LookupCase cases[] = {
      {u"qmtool.exe", system32_ / "qmtool"},
      {u"QMTOOL.EXE", system32_ / "qmtool"},
      {u"QmTool", system32_ / "qmtool"},
      {u"DelFile.exe", delfile},
      {u"MAP_PROBE.exe", own / "map_probe"},
      {u"sub.exe", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"sub", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u".exe", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"", std::nullopt, ERROR_FILE_NOT_FOUND},
      // Only in /usr/bin, which is on the search path: never looked at.
      {u"env", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"env.exe", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"qmtool\0../../x"sv, std::nullopt, ERROR_INVALID_NAME},
  };
  // Makes sure env really exists on the host, so the "env" cases prove the search path is skipped
  // rather than the file being absent.
  ASSERT_TRUE(fs::exists("/usr/bin/env"));
  ExpectLookups(cases);
}

// Drive paths resolve through the machine's drives case-insensitively and with either slash. A
// missing file reports FILE_NOT_FOUND, while a missing folder, unknown drive, relative path or UNC
// path reports PATH_NOT_FOUND. An extension other than .exe is kept as given.
TEST_F(ProgramsTest, FindsWindowsPathsThroughTheDrives) {
  const fs::path tool = WriteProgram("Tools/Run.bin", "#!/bin/sh\n");
  const LookupCase cases[] = {
      {u"C:\\Tools\\Run.bin", tool},
      {u"c:/tools/RUN.BIN", tool},
      {u"C:\\Tools\\missing.exe", std::nullopt, ERROR_FILE_NOT_FOUND},
      {u"C:\\nowhere\\Run.bin", std::nullopt, ERROR_PATH_NOT_FOUND},
      {u"Q:\\Tools\\Run.bin", std::nullopt, ERROR_PATH_NOT_FOUND},  // no such drive
      {u"Tools\\Run.bin", std::nullopt, ERROR_PATH_NOT_FOUND},      // relative
      {u"\\\\server\\share\\Run.bin", std::nullopt, ERROR_PATH_NOT_FOUND},
  };
  ExpectLookups(cases);
}

// The system folder comes from the SystemRoot registry value, not a fixed path: once it points at
// C:\winnt, only winnt\system32 is searched.
TEST_F(ProgramsTest, TheSystemFolderIsTheMachinesOwn) {
  WriteProgram("windows/system32/qmtool", "#!/bin/sh\n");
  const fs::path moved = WriteProgram("winnt/system32/qmother", "#!/bin/sh\n");
  SetValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot",
           "C:\\winnt");

  const std::u16string found = FindProgramFile(u"qmother.exe");
  ASSERT_FALSE(found.empty()) << GetLastError();
  EXPECT_TRUE(fs::equivalent(platform::WideToUtf8(found), moved));
  EXPECT_EQ(FindProgramFile(u"qmtool.exe"), u"");
}

// ---- Starting programs ---------------------------------------------------------

TEST_F(ProgramsTest, WordsArriveAsWrittenWithoutAShell) {
  // Each word must arrive as one argument with shell characters untouched. The script also checks
  // that the working folder is applied, that standard input is /dev/null, and that an inherited
  // descriptor is not passed on.
  WriteProgram("windows/system32/echoargs", kEchoScript);
  const fs::path folder = DriveC("work");
  fs::create_directories(folder);
  const fs::path out = DriveC("out.txt");
  // A descriptor this process holds open without close-on-exec.
  const int opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  // F_DUPFD returns the lowest free descriptor at or above 200, without close-on-exec.
  const int leaked = fcntl(opened, F_DUPFD, 200);  // above what the shell uses itself
  close(opened);
  ASSERT_GE(leaked, 0);

  // The script takes the output file and the descriptor number first. Under Windows rules 'q'
  // keeps its single quotes, \"quoted\" becomes "quoted", and "" becomes an empty word.
  const std::u16string parameters = Quoted(out) + u" " +
                                    platform::Utf8ToWide(std::to_string(leaked)) +
                                    u" a;b $(x) `id` * >f |cat \"two  words\" 'q' \\\"quoted\\\" "
                                    u"caf\u00e9 \"\"";
  // The folder is named in upper case while the host folder is "work", so the directory is
  // resolved case-insensitively.
  const ProgramGuard program(Start(u"EchoArgs.exe", parameters, u"C:\\WORK"));
  // Closed only after the start, so the descriptor was open while the child was created.
  close(leaked);
  ASSERT_NE(program.Get(), 0u);
  ASSERT_EQ(WaitForSingleObject(program.Get(), 10000), WAIT_OBJECT_0);
  // Starts at 1, so a call that does not write the code cannot pass as 0.
  uint32_t code = 1;
  ASSERT_TRUE(GetExitCodeProcess(program.Get(), &code));
  EXPECT_EQ(code, 0u);

  std::vector<std::string> lines;
  std::istringstream text(test::ReadFileBytes(out));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // Lines in script order: pwd, standard input, the descriptor check, then one bracketed word per
  // argument, with é as its UTF-8 bytes.
  EXPECT_THAT(lines, ElementsAre(fs::canonical(folder).string(), "/dev/null", "closed", "[a;b]",
                                 "[$(x)]", "[`id`]", "[*]", "[>f]", "[|cat]", "[two  words]",
                                 "['q']", "[\"quoted\"]", "[caf\xc3\xa9]", "[]"));
  // No file f shows that >f was not taken as a redirection.
  EXPECT_FALSE(fs::exists(folder / "f"));
}

// A file to start, an optional working folder, and the error the start must leave.
struct StartFailureCase {
  std::u16string_view file;
  std::u16string_view directory;
  uint32_t error;
};

// Each way a start can fail must map to a specific Windows error and leave no handle.
TEST_F(ProgramsTest, ProgramsThatCannotStartSayWhy) {
  WriteProgram("echoargs.sh", kEchoScript);
  // Readable and writable by the owner only, so it cannot be executed.
  WriteProgram("plain.txt", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  // Its interpreter does not exist, which is reported as FILE_NOT_FOUND.
  WriteProgram("noloader.sh", "#!/nonexistent/interpreter\n");
  fs::create_directories(DriveC("folder"));
  // A PE image is refused with BAD_EXE_FORMAT only when the host has no handler for it.
  const auto image = test::BuildPeImage(test::PeKind::Pe32, std::nullopt);
  WriteProgram("bad.exe", image.Text());
  const bool peRefused = !HostRunsWindowsImages();

  const StartFailureCase cases[] = {
      {u"C:\\missing.exe", u"", ERROR_FILE_NOT_FOUND},
      {u"C:\\nowhere\\x.exe", u"", ERROR_PATH_NOT_FOUND},
      {u"nosuchprogram.exe", u"", ERROR_FILE_NOT_FOUND},
      {u"env", u"", ERROR_FILE_NOT_FOUND},
      {u"C:\\plain.txt", u"", ERROR_ACCESS_DENIED},  // not executable
      {u"C:\\folder", u"", ERROR_ACCESS_DENIED},
      {u"C:\\noloader.sh", u"", ERROR_FILE_NOT_FOUND},
      {u"C:\\echoargs.sh", u"C:\\nowhere", ERROR_DIRECTORY},
      {u"C:\\echoargs.sh", u"C:\\plain.txt", ERROR_DIRECTORY},
      {u"C:\\echoargs.sh", u"relative", ERROR_DIRECTORY},
      {u"C:\\bad.exe", u"", ERROR_BAD_EXE_FORMAT},
  };
  for (const StartFailureCase& c : cases) {
    // Skipped when the host would run the image itself.
    if (c.error == ERROR_BAD_EXE_FORMAT && !peRefused) continue;
    const std::string shown = platform::WideToUtf8(c.file);
    ShellExecuteInfoW info;
    info.Mask = SEE_MASK_NOCLOSEPROCESS;
    info.File = c.file;
    info.Directory = c.directory;
    // Preset to a non-zero value to check that a failure writes 0.
    info.Process = 12345;
    EXPECT_FALSE(ShellExecuteExW(info)) << shown;
    EXPECT_EQ(GetLastError(), c.error) << shown;
    EXPECT_EQ(info.Process, 0u) << shown;
  }

  ShellExecuteInfoW withZero;
  withZero.File = u"C:\\echoargs.sh";
  // The length argument is needed to keep the embedded NUL, which makes the parameters invalid.
  withZero.Parameters = std::u16string(u"a\0b", 3);
  EXPECT_FALSE(ShellExecuteExW(withZero));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- Waiting and exit codes -------------------------------------------------------

TEST_F(ProgramsTest, ExitCodesAreTheProgramsOwn) {
  // Exits with its first argument; 255 is the largest status a process can exit with.
  WriteProgram("exits.sh", "#!/bin/sh\nexit \"$1\"\n");
  for (const uint32_t expected : {0u, 7u, 255u}) {
    const ProgramGuard program(
        Start(u"C:\\exits.sh", platform::Utf8ToWide(std::to_string(expected))));
    ASSERT_NE(program.Get(), 0u);
    ASSERT_EQ(WaitForSingleObject(program.Get(), 10000), WAIT_OBJECT_0);
    // A wait that sees the end also reaps the process.
    EXPECT_FALSE(IsOurUnreapedChild(program.Pid())) << "reaped by the wait";
    // Preset to STILL_ACTIVE so a call that leaves it untouched fails the check.
    uint32_t code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeProcess(program.Get(), &code));
    EXPECT_EQ(code, expected);
    // Asked again after the reap: the same answer.
    ASSERT_TRUE(GetExitCodeProcess(program.Get(), &code));
    EXPECT_EQ(code, expected);
  }
}

// No wait is made here. Once the program is a zombie, the exit-code query alone must collect the
// code and reap it.
TEST_F(ProgramsTest, ExitCodeWithoutAWaitReapsTheEndedProgram) {
  WriteProgram("exits.sh", "#!/bin/sh\nexit 3\n");
  const ProgramGuard program(Start(u"C:\\exits.sh", u""));
  ASSERT_NE(program.Get(), 0u);
  const pid_t pid = program.Pid();
  // Waiting until it is a zombie guarantees the process has ended but is not yet reaped.
  ASSERT_TRUE(Eventually([pid] { return IsOurZombie(pid); }));
  uint32_t code = 0;
  ASSERT_TRUE(GetExitCodeProcess(program.Get(), &code));
  EXPECT_EQ(code, 3u);
  EXPECT_FALSE(IsOurUnreapedChild(pid));
}

// A running program times out and reports STILL_ACTIVE. One ended by TerminateProcess reports the
// code it was given. One killed by an outside signal reports 128 plus the signal number.
TEST_F(ProgramsTest, RunningProgramsTimeOutAndEndedOnesTellHowTheyEnded) {
  CopyProgram("/bin/sleep", "windows/system32/sleep");
  {
    const ProgramGuard program(Start(u"sleep.exe", u"30"));
    ASSERT_NE(program.Get(), 0u);
    // 50 ms is far shorter than the 30-second sleep.
    EXPECT_EQ(WaitForSingleObject(program.Get(), 50), WAIT_TIMEOUT);
    uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeProcess(program.Get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    ASSERT_TRUE(TerminateProcess(program.Get(), 42)) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(program.Get(), 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(program.Get(), &code));
    EXPECT_EQ(code, 42u) << "the code TerminateProcess asked for";
  }
  {
    // Killed by a signal nobody here asked for: not a success.
    const ProgramGuard program(Start(u"sleep.exe", u"30"));
    ASSERT_NE(program.Get(), 0u);
    // Sends the signal directly through the pidfd, bypassing TerminateProcess.
    ASSERT_EQ(SignalPidFd(FindProcess(program.Get())->PidFd(), SIGKILL), 0);
    ASSERT_EQ(WaitForSingleObject(program.Get(), 10000), WAIT_OBJECT_0);
    uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeProcess(program.Get(), &code));
    // SIGKILL is 9, so this is 137.
    EXPECT_EQ(code, 128u + SIGKILL);
  }
}

// A value not in the handle table fails with INVALID_HANDLE, and a null code pointer fails with
// INVALID_PARAMETER.
TEST_F(ProgramsTest, WaitingOnWhatIsNoProcess) {
  // Cleared so the expected errors must come from the calls.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(0x7ffffff0, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  uint32_t code = 0;
  EXPECT_FALSE(GetExitCodeProcess(0x7ffffff0, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetExitCodeProcess(GetCurrentProcess(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The own process runs as long as anyone can ask.
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 20), WAIT_TIMEOUT);
  ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
}

// ---- Reaping --------------------------------------------------------------------

TEST_F(ProgramsTest, NoZombieIsLeftByAProgramStartedWithoutAHandle) {
  // The script writes to a .part file and then renames it, so the reader never sees a half-written
  // pid.
  WriteProgram("tellpid.sh", "#!/bin/sh\necho $$ > \"$1.part\"\nmv \"$1.part\" \"$1\"\n");
  const fs::path out = DriveC("pid.txt");
  ShellExecuteInfoW info;
  info.File = u"C:\\tellpid.sh";
  info.Parameters = Quoted(out);
  ASSERT_TRUE(ShellExecuteExW(info)) << GetLastError();
  // Without SEE_MASK_NOCLOSEPROCESS no handle is returned.
  EXPECT_EQ(info.Process, 0u);

  ASSERT_TRUE(Eventually([&out] { return fs::exists(out); }));
  const pid_t pid = std::stoi(test::ReadFileBytes(out));
  // With no handle to wait on, reaping must happen by itself.
  EXPECT_TRUE(Eventually([pid] { return !IsOurUnreapedChild(pid); })) << "zombie " << pid;
}

// Covers both orders. In one the program is already a zombie when the handle is closed; in the
// other it still runs 0.3 s after the close, and must be reaped later all the same.
TEST_F(ProgramsTest, NoZombieIsLeftWhenTheHandleIsClosedFirst) {
  CopyProgram("/bin/sleep", "windows/system32/sleep");
  for (const bool endsBeforeClose : {true, false}) {
    // The guard is not const because Release changes it.
    ProgramGuard program(Start(u"sleep.exe", endsBeforeClose ? u"0" : u"0.3"));
    ASSERT_NE(program.Get(), 0u);
    const pid_t pid = program.Pid();
    if (endsBeforeClose) {
      ASSERT_TRUE(Eventually([pid] { return IsOurZombie(pid); }));
    }
    // Released so the guard does not close the handle a second time.
    ASSERT_TRUE(CloseHandle(program.Release()));
    EXPECT_TRUE(Eventually([pid] { return !IsOurUnreapedChild(pid); }))
        << (endsBeforeClose ? "ended before" : "ended after") << " the close";
  }
}

// A child spawned directly is left as a zombie while every path that reaps started programs runs.
// Its status must still be there afterwards, so reaping must target only the programs' own pids.
TEST_F(ProgramsTest, ChildrenStartedOtherwiseAreLeftToTheirStarter) {
  pid_t foreign = 0;
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  ASSERT_EQ(posix_spawn(&foreign, program, nullptr, nullptr, argv, environ), 0);
  // It must already be a zombie, so any broad reaping would have collected it.
  ASSERT_TRUE(Eventually([foreign] { return IsOurZombie(foreign); }));

  // Everything that reaps our programs happens meanwhile.
  CopyProgram("/bin/sleep", "windows/system32/sleep");
  ShellExecuteInfoW info;
  info.File = u"sleep.exe";
  info.Parameters = u"0";
  ASSERT_TRUE(ShellExecuteExW(info));
  // RunAndWait's last argument is passed as 0 in every call here.
  EXPECT_TRUE(platform::RunAndWait(u"sleep.exe", u"0", SW_HIDE, 0));
  ProgramGuard closed(Start(u"sleep.exe", u"0"));
  ASSERT_TRUE(CloseHandle(closed.Release()));
  EXPECT_TRUE(platform::RunAndWait(u"sleep.exe", u"0.2", SW_HIDE, 0));

  int status = 0;
  // WNOHANG returns the pid only if its status was still unreaped.
  EXPECT_EQ(waitpid(foreign, &status, WNOHANG), foreign) << "its status is still there";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- Running programs to their end -------------------------------------------------

TEST_F(ProgramsTest, RunAndWaitWaitsForTheEnd) {
  // The script sleeps 0.2 s before writing the mark, so finding the mark right after the call
  // proves the call waited for the end.
  WriteProgram("slowmark.sh", "#!/bin/sh\nsleep 0.2\necho done > \"$1\"\n");
  const fs::path mark = DriveC("mark.txt");
  // Handles open before the runs, compared at the end to catch leaks.
  const std::size_t handles = OpenHandleCount();

  EXPECT_TRUE(platform::RunAndWait(u"C:\\slowmark.sh", Quoted(mark), SW_HIDE, 0));
  EXPECT_EQ(test::ReadFileBytes(mark), "done\n");
  // Removed so the second run must write the mark itself.
  fs::remove(mark);
  EXPECT_TRUE(platform::RunAndWaitLimited(u"C:\\slowmark.sh", Quoted(mark), SW_SHOWMINNOACTIVE,
                                          10000, SEE_MASK_FLAG_NO_UI));
  EXPECT_EQ(test::ReadFileBytes(mark), "done\n");

  SetLastError(0);
  // An unknown bare name reports FILE_NOT_FOUND.
  EXPECT_FALSE(platform::RunAndWait(u"REGSVR99.EXE", u"/s", SW_HIDE, 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(platform::RunAndWaitLimited(u"C:\\missing.exe", u"", SW_HIDE, 3000, 0));
  // Failed starts must not leave handles open either.
  EXPECT_EQ(OpenHandleCount(), handles) << "every handle is closed after use";
}

// A host program, the name it is copied under, and its parameters.
struct LimitCase {
  const char* program;  // host file copied into the system folder
  std::string_view name;
  std::u16string_view parameters;
};

// With a 200 ms limit, each program must be ended and reaped well before its 30 seconds are up.
// For map_probe this holds even though it ignores a polite stop request.
TEST_F(ProgramsTest, RunAndWaitLimitedEndsAndReapsAProgramAtTheLimit) {
  const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "map_probe";
  // Kept in a named string so the c_str pointer stored in cases stays valid.
  const std::string probeText = probe.string();
  const LimitCase cases[] = {
      {"/bin/sleep", "limitsleep", u"30"},
      // Ignores a polite request to stop: only the forceful end works.
      {probeText.c_str(), "limitprobe", u"--ignore-term --seconds 30"},
  };
  const std::size_t handles = OpenHandleCount();
  for (const LimitCase& c : cases) {
    // Copied under its own name, so OurChildrenNamed can find the process by that name.
    CopyProgram(c.program, "windows/system32/" + std::string(c.name));
    const std::u16string file = platform::Utf8ToWide(c.name) + u".exe";
    const auto start = std::chrono::steady_clock::now();
    // Reaching the limit makes the call return false.
    EXPECT_FALSE(platform::RunAndWaitLimited(file, c.parameters, SW_HIDE, 200, 0)) << c.name;
    // 20 s is well below the 30-second run, so passing shows the limit ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
        << c.name << " was not ended at the limit";
    EXPECT_THAT(OurChildrenNamed(c.name), IsEmpty()) << c.name << " still running or a zombie";
    // The privilege must be off again after use.
    EXPECT_FALSE(IsDebugPrivilegeEnabled()) << "switched on for the termination only";
  }
  EXPECT_EQ(OpenHandleCount(), handles);
}

// The program has already ended and been reaped by the wait. Ending it again fails, with or
// without the privilege, and the failure's ACCESS_DENIED must survive the privilege being switched
// back off.
TEST_F(ProgramsTest, TerminateWithPrivilegeReportsAProcessThatCannotBeEnded) {
  WriteProgram("exits.sh", "#!/bin/sh\nexit 0\n");
  const ProgramGuard program(Start(u"C:\\exits.sh", u""));
  ASSERT_NE(program.Get(), 0u);
  ASSERT_EQ(WaitForSingleObject(program.Get(), 10000), WAIT_OBJECT_0);
  for (const bool usePrivilege : {false, true}) {
    SetLastError(0);
    EXPECT_FALSE(platform::TerminateWithPrivilege(program.Get(), usePrivilege));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the termination's reason, kept";
    EXPECT_FALSE(IsDebugPrivilegeEnabled());
  }
}

}  // namespace
}  // namespace qm::os

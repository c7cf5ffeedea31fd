/*
 * Tests how the platform layer reports the machine's identity on a skeleton machine. The Windows
 * version and its description are read from the registry. Security identifiers are converted
 * between bytes and text. The user's SID comes from the user hive through a process token.
 * Privileges are switched on the process's token, and some executable paths count as protected
 * system processes. MachineTest adds helpers that turn the machine into Windows 98 or rewrite its
 * user hive. Its TearDown switches the debug privilege off because the enabled set belongs to the
 * whole process and would otherwise carry over into later tests.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/handle_table.h"
#include "platform/os/processes.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/security.h"
#include "platform/os/system_version.h"
#include "platform/os/win32_errors.h"
#include "platform/privileges.h"
#include "platform/protected_processes.h"
#include "platform/sid_text.h"
#include "platform/system_descriptions.h"
#include "support/run_program.h"
#include "support/skeleton_machine_fixture.h"

// The process environment, handed unchanged to the spawned child.
extern char** environ;

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

// Paths of the NT and the 9x version keys below HKEY_LOCAL_MACHINE, whose values the tests set and
// delete.
constexpr char kNtKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kWindowsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// A skeleton machine that can be turned into other versions of Windows.
class MachineTest : public test::SkeletonMachineTest {
 protected:
  void TearDown() override {
    // The enabled privileges belong to the process: leave none behind.
    os::HANDLE token = 0;
    // If no token opens there is nothing to undo. Attributes of 0 switch the debug privilege off,
    // and only then does the base TearDown run.
    if (os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES, &token)) {
      os::Luid debug;
      os::LookupPrivilegeValueA("", "SeDebugPrivilege", &debug);
      os::AdjustTokenPrivilege(token, debug, 0);
      os::CloseHandle(token);
    }
    SkeletonMachineTest::TearDown();
  }

  // Sets or (nothing) removes a REG_SZ value.
  static void SetOrDelete(std::string_view path, std::string_view name,
                          std::optional<std::string_view> text) {
    if (text) {
      SetValue(os::HKEY_LOCAL_MACHINE, path, name, *text);
    } else {
      DeleteValue(os::HKEY_LOCAL_MACHINE, path, name);
    }
  }

  // A Windows 98 machine as Wine configures one: no NT version values, the
  // version in the Windows key instead.
  static void MakeWindows98() {
    // CurrentBuild goes too, so no NT build value is left to read.
    for (const char* name :
         {"CurrentVersion", "CurrentBuildNumber", "CurrentBuild", "CSDVersion"}) {
      DeleteValue(os::HKEY_LOCAL_MACHINE, kNtKey, name);
    }
    SetValue(os::HKEY_LOCAL_MACHINE, kWindowsKey, "VersionNumber", "4.10.2222");
    SetValue(os::HKEY_LOCAL_MACHINE, kWindowsKey, "SubVersionNumber", " A ");
    // Clears the remembered system family and descriptions, so the next IsWin9x or
    // GetOSDescription reads the changed values.
    ResetSystemDescriptionsForTests();
  }

  // Replaces the user hive by one whose header names `relativeTo`.
  void WriteUserHive(std::string_view relativeTo) {
    // GetUserIdText takes the user's SID from the "All keys relative to" line, so that line is the
    // only part that varies. Callers pass the path with its backslashes doubled, as the hive file
    // writes them.
    std::string text = "WINE REGISTRY Version 2\n;; All keys relative to ";
    text += relativeTo;
    text += "\n\n#arch=win32\n\n[Environment] 1700000000\n#time=1da1747c66d0000\n";
    temp_.WriteFile("machine/user.reg", text);
    // The next registry access loads the rewritten hive.
    os::ResetRegistry();
  }
};

// ---- The machine's version -------------------------------------------------

TEST_F(MachineTest, VersionComesFromTheMachinesRegistry) {
  using Text = std::optional<std::string_view>;
  const Text kMissing;
  // The description is the family name, major.minor.build, and the service pack text in brackets
  // exactly as stored, spaces included. A build comes from CurrentBuildNumber, else from
  // CurrentBuild, else it is 0, and a version without a dot gets minor 0, so "6" becomes 6.0.6000.
  // 5.1 is XP and 5.0 is 2000, while other NT versions read "Windows NT". A failure ends in the
  // error number in hexadecimal: 2 for ERROR_FILE_NOT_FOUND and D for ERROR_INVALID_DATA, which is
  // 13.
  const struct {
    std::string_view what;
    Text ntVersion, ntBuildNumber, ntBuild, servicePack, win9xVersion, win9xSub;
    std::string_view description;
  } cases[] = {
      {"fresh XP machine", "5.1", "2600", kMissing, "Service Pack 2", kMissing, kMissing,
       "Windows XP 5.1.2600 [Service Pack 2]"},
      {"Windows 2000", "5.0", "2195", kMissing, "Service Pack 4", kMissing, kMissing,
       "Windows 2000 5.0.2195 [Service Pack 4]"},
      {"no service pack", "5.2", "3790", kMissing, kMissing, kMissing, kMissing,
       "Windows NT 5.2.3790 []"},
      {"a version without a dot is major only", "6", "6000", kMissing, "", kMissing, kMissing,
       "Windows NT 6.0.6000 []"},
      {"build only in CurrentBuild", "4.0", kMissing, "1381", "Service Pack 6", kMissing, kMissing,
       "Windows NT 4.0.1381 [Service Pack 6]"},
      {"no build at all", "5.1", kMissing, kMissing, "", kMissing, kMissing, "Windows XP 5.1.0 []"},
      {"NT wins over the 98 values", "5.1", "2600", kMissing, "", "4.10.2222", " A ",
       "Windows XP 5.1.2600 []"},
      {"Windows 98", kMissing, kMissing, kMissing, kMissing, "4.10.2222", " A ",
       "Windows 98 4.10.2222 [ A ]"},
      {"Windows ME", kMissing, kMissing, kMissing, kMissing, "4.90.3000", kMissing,
       "Windows ME 4.90.3000 []"},
      {"Windows 95", kMissing, kMissing, kMissing, kMissing, "4.0.950", kMissing,
       "Windows 95 4.0.950 []"},
      // Neither family described: ERROR_FILE_NOT_FOUND.
      {"no version anywhere", kMissing, kMissing, kMissing, kMissing, kMissing, kMissing,
       "Unrecognized OS 2"},
      // Malformed numbers: ERROR_INVALID_DATA.
      {"letters in the version", "5.x", "2600", kMissing, "", kMissing, kMissing,
       "Unrecognized OS D"},
      {"three parts for NT", "5.1.2", "2600", kMissing, "", kMissing, kMissing,
       "Unrecognized OS D"},
      {"empty version", "", "2600", kMissing, "", kMissing, kMissing, "Unrecognized OS D"},
      {"version beyond 32 bits", "4294967296.1", "2600", kMissing, "", kMissing, kMissing,
       "Unrecognized OS D"},
      {"negative version", "-5.1", "2600", kMissing, "", kMissing, kMissing, "Unrecognized OS D"},
      {"letters in the build", "5.1", "26OO", kMissing, "", kMissing, kMissing,
       "Unrecognized OS D"},
      {"98 version with letters", kMissing, kMissing, kMissing, kMissing, "4.10.A", kMissing,
       "Unrecognized OS D"},
      {"98 version with four parts", kMissing, kMissing, kMissing, kMissing, "4.10.2222.1",
       kMissing, "Unrecognized OS D"},
  };
  // Every case sets or deletes all six values, so nothing from the previous case carries over. The
  // reset then makes the description read them afresh.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetOrDelete(kNtKey, "CurrentVersion", c.ntVersion);
    SetOrDelete(kNtKey, "CurrentBuildNumber", c.ntBuildNumber);
    SetOrDelete(kNtKey, "CurrentBuild", c.ntBuild);
    SetOrDelete(kNtKey, "CSDVersion", c.servicePack);
    SetOrDelete(kWindowsKey, "VersionNumber", c.win9xVersion);
    SetOrDelete(kWindowsKey, "SubVersionNumber", c.win9xSub);
    ResetSystemDescriptionsForTests();
    EXPECT_EQ(GetOSDescription(), c.description);
  }
}

TEST_F(MachineTest, VersionInfoReportsThePlatform) {
  os::OsVersionInfo info;
  ASSERT_TRUE(os::GetVersionInfo(info));
  EXPECT_EQ(info.PlatformId, os::VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.BuildNumber, 2600u);
  // The fresh skeleton is an NT machine, XP build 2600.
  EXPECT_FALSE(IsWin9x());

  MakeWindows98();
  // The 9x VersionNumber 4.10.2222 splits into major 4, minor 10 and build 2222, and
  // SubVersionNumber becomes the CSD text unchanged.
  ASSERT_TRUE(os::GetVersionInfo(info));
  EXPECT_EQ(info.PlatformId, os::VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(info.MajorVersion, 4u);
  EXPECT_EQ(info.MinorVersion, 10u);
  EXPECT_EQ(info.BuildNumber, 2222u);
  EXPECT_EQ(info.CSDVersion, " A ");
  EXPECT_TRUE(IsWin9x());
}

TEST_F(MachineTest, ServicePackThatIsNoTextIsLeftOut) {
  // The service pack is stored as a DWORD rather than as text, so the description leaves it out
  // and the brackets stay empty.
  SetDword(os::HKEY_LOCAL_MACHINE, kNtKey, "CSDVersion", 0x100);
  EXPECT_EQ(GetOSDescription(), "Windows XP 5.1.2600 []");
  // A version that is no text is no version.
  SetDword(os::HKEY_LOCAL_MACHINE, kNtKey, "CurrentVersion", 5);
  EXPECT_EQ(GetOSDescription(), "Unrecognized OS D");
}

TEST_F(MachineTest, UnreadableVersionKeyNamesItsError) {
  os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE,
                           u"Software\\Microsoft\\Windows NT\\CurrentVersion", true);
  os::OsVersionInfo info;
  // With the NT key denied, there is no fallback to 9x values. The read fails with
  // ERROR_ACCESS_DENIED, the description ends in 5, and the machine does not count as Win9x.
  EXPECT_FALSE(os::GetVersionInfo(info));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetOSDescription(), "Unrecognized OS 5");
  EXPECT_FALSE(IsWin9x());
}

// The hives of a freshly made Wine 8 prefix (Windows 7 SP1, a 64-bit
// machine whose Control\Windows key has a DWORD "CSDVersion" as well).
class WinePrefixTest : public test::SkeletonMachineTest {
 protected:
  void SetUp() override {
    SkeletonMachineTest::SetUp();
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
      // The fixture hives replace the skeleton's own, and the registry reset makes the next read
      // load them.
      fs::copy_file(fs::path(QM_FIXTURE_DIR) / "wine-8.0-prefix" / name, root_ / name,
                    fs::copy_options::overwrite_existing);
    }
    os::ResetRegistry();
  }
};

TEST_F(WinePrefixTest, DescribesTheWineMachine) {
  os::OsVersionInfo info;
  ASSERT_TRUE(os::GetVersionInfo(info));
  EXPECT_EQ(info.PlatformId, os::VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.MajorVersion, 6u);
  EXPECT_EQ(info.MinorVersion, 1u);
  EXPECT_EQ(info.BuildNumber, 7601u);
  EXPECT_EQ(info.CSDVersion, "Service Pack 1");
  EXPECT_EQ(GetOSDescription(), "Windows NT 6.1.7601 [Service Pack 1]");
  EXPECT_EQ(GetUserIdText(), "S-1-5-21-0-0-0-1000");
}

// ---- Security identifiers ----------------------------------------------------

TEST(SidText, WritesRevisionAuthorityAndSubAuthorities) {
  // Byte 0 is the revision, which must be 1. Byte 1 counts the sub-authorities, bytes 2 to 7 are
  // the authority, and each sub-authority is four little-endian bytes: 0x20, 0x02, 0, 0 is 0x220,
  // that is 544. Authority bytes 01 02 03 04 make 16909060. A count of 2 needs 16 bytes, so 15 are
  // refused.
  const struct {
    std::vector<std::uint8_t> sid;
    std::string_view text;
  } cases[] = {
      {{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}, "S-1-5-32-544"},
      {{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, "S-1-5-18"},
      {{1, 0, 0, 0, 0, 0, 0, 1}, "S-1-1"},
      // The last four authority bytes are one big-endian number.
      {{1, 1, 0, 0, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, "S-1-16909060-4294967295"},
      // Either of the first two authority bytes set: all six in hexadecimal.
      {{1, 1, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAB, 7, 0, 0, 0}, "S-1-0x0102030405AB-7"},
      {{1, 0, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0c}, "S-1-0x00100000000C"},
      // Bytes after the identifier are not part of it.
      {{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0, 0xEE, 0xEE}, "S-1-5-18"},
      // Not valid: too short for the header or for the count, another
      // revision, more than 15 sub-authorities.
      {{}, ""},
      {{1, 0, 0, 0, 0, 0, 0}, ""},
      {{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0}, ""},
      {{2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, ""},
      {{0, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    // Streaming the expected text names the failing case.
    EXPECT_EQ(SidToText(c.sid), c.text) << c.text;
  }

  // Fifteen sub-authorities, the most accepted, take 8 + 15 * 4 = 68 bytes; all are 0 except the
  // last, which is 9.
  std::vector<std::uint8_t> fifteen = {1, 15, 0, 0, 0, 0, 0, 5};
  fifteen.resize(8 + 15 * 4, 0);
  fifteen[8 + 14 * 4] = 9;
  EXPECT_EQ(SidToText(fifteen), "S-1-5-0-0-0-0-0-0-0-0-0-0-0-0-0-0-9");
  // A count of 16 is refused even with all 72 bytes present.
  fifteen[1] = 16;
  fifteen.resize(8 + 16 * 4, 0);
  EXPECT_EQ(SidToText(fifteen), "");
}

TEST(SidText, ParsedTextsWriteBackTheSame) {
  for (const std::u16string_view text :
       {u"S-1-5-32-544", u"S-1-5-21-1004336348-1177238915-682003330-512", u"S-1-5",
        u"S-1-0x0102030405AB-7", u"S-1-5-4294967295-0-1", u"S-1-5-0-0-0-0-0-0-0-0-0-0-0-0-0-0-9"}) {
    // Each text goes to bytes and back unchanged, including a hexadecimal authority, a
    // sub-authority of 4294967295 and fifteen sub-authorities.
    const std::vector<std::uint8_t> sid = os::SidFromText(text);
    EXPECT_EQ(SidToText(sid), WideToAnsi(text));
  }
  EXPECT_EQ(os::SidFromText(u"S-1-5-32-544"),
            (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}));
  // Other spellings of the same identifier.
  EXPECT_EQ(SidToText(os::SidFromText(u"s-1-5-18")), "S-1-5-18");
  // A hexadecimal authority that fits in 32 bits is written back in decimal.
  EXPECT_EQ(SidToText(os::SidFromText(u"S-1-0x000000000005-18")), "S-1-5-18");
  // A decimal authority of 2^32 or more is written back in hexadecimal, padded to twelve digits:
  // 4294967296 becomes 0x000100000000.
  EXPECT_EQ(SidToText(os::SidFromText(u"S-1-4294967296-1")), "S-1-0x000100000000-1");
}

TEST(SidText, TextsThatAreNoIdentifierAreRefused) {
  // Among the refused texts are authorities of 2^48 or more, a sub-authority of 2^32, sixteen
  // sub-authorities, signs, spaces, empty parts, an empty "0x" and a trailing character outside
  // ASCII.
  for (const std::u16string_view text : {u"",
                                         u"S",
                                         u"S-",
                                         u"S-1",
                                         u"S-1-",
                                         u"S-2-5-18",
                                         u"S-0-5-18",
                                         u"X-1-5-18",
                                         u"S-1-5-",
                                         u"S-1--5",
                                         u"S-1-5--18",
                                         u"S-1-5-x",
                                         u"S-1-5- 18",
                                         u"S-1-+5-18",
                                         u"S-1-5--1",
                                         u"S-1-5-4294967296",
                                         u"S-1-0x-1",
                                         u"S-1-0x1000000000000-1",
                                         u"S-1-281474976710656-1",
                                         u"S-1-5-18\u00e9",
                                         u"S-1-5-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-1",
                                         u".Default"}) {
    // Clearing the error first shows that each refusal sets ERROR_INVALID_SID itself, rather than
    // leaving an older error in place.
    os::SetLastError(0);
    EXPECT_TRUE(os::SidFromText(text).empty()) << WideToAnsi(text);
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_SID) << WideToAnsi(text);
  }
}

// ---- The user and the token --------------------------------------------------

TEST_F(MachineTest, UserIdIsTheSidTheUserHiveNames) {
  WriteUserHive("REGISTRY\\\\User\\\\S-1-5-21-11-22-33-1003");
  // Equal handle counts before and after show that GetUserIdText closes the token it opens.
  const std::size_t handles = os::OpenHandleCount();
  EXPECT_EQ(GetUserIdText(), "S-1-5-21-11-22-33-1003");
  EXPECT_EQ(os::OpenHandleCount(), handles) << "the token is closed again";
}

TEST_F(MachineTest, UserIdThatCannotBeFoundIsAskedAgain) {
  WriteUserHive("REGISTRY\\\\User\\\\NotAnIdentifier");
  // The failure is not remembered: once the hive names a valid SID, the next call returns it.
  EXPECT_EQ(GetUserIdText(), "");
  WriteUserHive("REGISTRY\\\\User\\\\S-1-5-21-4-5-6-1000");
  EXPECT_EQ(GetUserIdText(), "S-1-5-21-4-5-6-1000");
}

TEST_F(MachineTest, TokenUserNeedsRoomAndTheQueryRight) {
  os::HANDLE token = 0;
  ASSERT_TRUE(os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_QUERY, &token));
  // S-1-5-21-0-0-0-1000: 8 + 5 * 4 bytes, after the 16 of the Windows form.
  constexpr std::uint32_t kNeeded = 16 + 8 + 5 * 4;
  std::vector<std::uint8_t> sid;
  std::uint32_t needed = 0;
  // One byte short of 16 + 8 + 20 = 44 fails with ERROR_INSUFFICIENT_BUFFER, reports the 44 bytes
  // needed and leaves sid empty.
  EXPECT_FALSE(os::GetTokenUser(token, kNeeded - 1, sid, &needed));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, kNeeded);
  EXPECT_TRUE(sid.empty());
  ASSERT_TRUE(os::GetTokenUser(token, kNeeded, sid, &needed));
  EXPECT_EQ(SidToText(sid), "S-1-5-21-0-0-0-1000");

  WriteUserHive("REGISTRY\\\\User\\\\garbage");
  // Once the hive names no valid SID, the still-open token has no user to report.
  EXPECT_FALSE(os::GetTokenUser(token, 128, sid, &needed));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NO_TOKEN);
  EXPECT_TRUE(os::CloseHandle(token));

  // The token was closed just above.
  EXPECT_FALSE(os::GetTokenUser(token, 128, sid, &needed));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);

  ASSERT_TRUE(os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES, &token));
  // A token opened without TOKEN_QUERY cannot report its user.
  EXPECT_FALSE(os::GetTokenUser(token, 128, sid, &needed));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  os::CloseHandle(token);
}

// A /bin/sleep child, killed and reaped when the guard goes.
class SleepingChild {
 public:
  SleepingChild() {
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    // posix_spawn wants non-const argv strings, hence the local arrays. On failure pid_ is set to
    // 0, which both the destructor and the test check.
    if (::posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  // SIGKILL followed by waitpid leaves the child neither running nor unreaped.
  ~SleepingChild() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and reap the same child twice.
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

TEST_F(MachineTest, OnlyTheOwnProcessHasATokenForUs) {
  os::HANDLE token = 0;
  const os::HANDLE own = os::OpenProcess(os::PROCESS_QUERY_INFORMATION, os::GetCurrentProcessId());
  ASSERT_NE(own, 0u);
  // A handle to this very process with query rights opens its token.
  EXPECT_TRUE(os::OpenProcessToken(own, os::TOKEN_QUERY, &token));
  EXPECT_NE(token, 0u);
  os::CloseHandle(token);
  os::CloseHandle(own);

  // Opening a token needs the right to query the process.
  const os::HANDLE terminateOnly =
      os::OpenProcess(os::PROCESS_TERMINATE, os::GetCurrentProcessId());
  ASSERT_NE(terminateOnly, 0u);
  EXPECT_FALSE(os::OpenProcessToken(terminateOnly, os::TOKEN_QUERY, &token));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  os::CloseHandle(terminateOnly);

  const SleepingChild child;
  ASSERT_NE(child.Pid(), 0);
  const os::HANDLE other =
      os::OpenProcess(os::PROCESS_QUERY_INFORMATION, static_cast<std::uint32_t>(child.Pid()));
  ASSERT_NE(other, 0u);
  EXPECT_FALSE(os::OpenProcessToken(other, os::TOKEN_QUERY, &token));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  os::CloseHandle(other);

  // This handle value is refused as invalid, not as lacking rights.
  EXPECT_FALSE(os::OpenProcessToken(0x7FFF0000, os::TOKEN_QUERY, &token));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

// ---- Privileges --------------------------------------------------------------

TEST(Privileges, NamesHaveTheirWindowsIdentifiers) {
  const struct {
    std::string_view name;
    std::uint32_t value;
  } known[] = {
      {"SeCreateTokenPrivilege", 2},   {"SeTcbPrivilege", 7},
      {"SeBackupPrivilege", 17},       {"SeRestorePrivilege", 18},
      {"SeShutdownPrivilege", 19},     {"SeDebugPrivilege", 20},
      {"sedebugprivilege", 20},        {"SECHANGENOTIFYPRIVILEGE", 23},
      {"SeCreateGlobalPrivilege", 30},
  };
  for (const auto& c : known) {
    // Both parts are primed with 99, so the check shows that the low part gets the privilege's
    // number and the high part gets 0. Names match without regard to case.
    os::Luid luid{99, 99};
    ASSERT_TRUE(os::LookupPrivilegeValueA("", c.name, &luid)) << c.name;
    EXPECT_EQ(luid, (os::Luid{c.value, 0})) << c.name;
  }
  for (const std::string_view unknown :
       {"", "SeDebug", "SeDebugPrivilege ", "SeNoSuchPrivilege", "SeCreateSymbolicLinkPrivilege"}) {
    os::Luid luid;
    EXPECT_FALSE(os::LookupPrivilegeValueA("", unknown, &luid)) << unknown;
    EXPECT_EQ(os::GetLastError(), os::ERROR_NO_SUCH_PRIVILEGE) << unknown;
  }
  os::Luid luid;
  // Only the empty system name is accepted.
  EXPECT_FALSE(os::LookupPrivilegeValueA("OTHERPC", "SeDebugPrivilege", &luid));
}

TEST_F(MachineTest, GrantedPrivilegesSwitchAndOthersAreNotAssigned) {
  os::HANDLE token = 0;
  ASSERT_TRUE(os::OpenProcessToken(os::GetCurrentProcess(),
                                   os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY, &token));
  os::Luid debug;
  ASSERT_TRUE(os::LookupPrivilegeValueA("", "SeDebugPrivilege", &debug));
  for (const std::string_view name :
       {"SeDebugPrivilege", "SeBackupPrivilege", "SeRestorePrivilege", "SeShutdownPrivilege"}) {
    os::Luid luid;
    ASSERT_TRUE(os::LookupPrivilegeValueA("", name, &luid));
    for (const std::uint32_t attributes : {os::SE_PRIVILEGE_ENABLED, 0u}) {
      // The error is primed with 12345 to show that a successful switch sets ERROR_SUCCESS itself.
      os::SetLastError(12345);
      EXPECT_TRUE(os::AdjustTokenPrivilege(token, luid, attributes)) << name;
      EXPECT_EQ(os::GetLastError(), os::ERROR_SUCCESS) << name;
    }
  }

  // Not granted: the call succeeds and says that it did nothing.
  for (const os::Luid other : {os::Luid{7, 0}, os::Luid{10, 0}, os::Luid{99, 0}, os::Luid{20, 1}}) {
    EXPECT_TRUE(os::AdjustTokenPrivilege(token, other, os::SE_PRIVILEGE_ENABLED));
    EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_ALL_ASSIGNED) << other.LowPart;
  }
  // None of the calls above left the debug privilege on.
  EXPECT_FALSE(os::IsDebugPrivilegeEnabled());

  // The enabled set belongs to the process: every token handle sees it.
  ASSERT_TRUE(os::AdjustTokenPrivilege(token, debug, os::SE_PRIVILEGE_ENABLED));
  EXPECT_TRUE(os::IsDebugPrivilegeEnabled());
  os::HANDLE second = 0;
  ASSERT_TRUE(os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES, &second));
  // Switching it off through the second handle is seen through the first as well.
  ASSERT_TRUE(os::AdjustTokenPrivilege(second, debug, 0));
  EXPECT_FALSE(os::IsDebugPrivilegeEnabled());
  os::CloseHandle(second);

  // Adjusting needs the right to, and an open token.
  os::HANDLE queryOnly = 0;
  ASSERT_TRUE(os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_QUERY, &queryOnly));
  EXPECT_FALSE(os::AdjustTokenPrivilege(queryOnly, debug, os::SE_PRIVILEGE_ENABLED));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  os::CloseHandle(queryOnly);
  os::CloseHandle(token);
  // The token was closed two lines up.
  EXPECT_FALSE(os::AdjustTokenPrivilege(token, debug, os::SE_PRIVILEGE_ENABLED));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(os::IsDebugPrivilegeEnabled());
}

TEST_F(MachineTest, SetPrivilegeSwitchesTheOwnProcessOnTheNtFamily) {
  const std::size_t handles = os::OpenHandleCount();
  EXPECT_TRUE(SetDebugPrivilege(true));
  EXPECT_TRUE(os::IsDebugPrivilegeEnabled());
  EXPECT_TRUE(SetDebugPrivilege(false));
  EXPECT_FALSE(os::IsDebugPrivilegeEnabled());

  EXPECT_FALSE(SetPrivilege("SeNoSuchPrivilege", true));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NO_SUCH_PRIVILEGE);
  // SeTcbPrivilege is not granted: SetPrivilege still returns true, and the caller must check for
  // ERROR_NOT_ALL_ASSIGNED.
  EXPECT_TRUE(SetPrivilege("SeTcbPrivilege", true));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_ALL_ASSIGNED);
  // There is no result to check here, only that the token it opens is closed again.
  EnableShutdownPrivilege();
  EXPECT_EQ(os::OpenHandleCount(), handles) << "every token is closed again";
}

TEST_F(MachineTest, SetPrivilegeAsksForTheSystemFamilyEachTime) {
  // IsWin9x may keep its first answer, but SetPrivilege reads the family again on each call. Once
  // the NT values are gone it refuses, even though IsWin9x still said NT.
  EXPECT_FALSE(IsWin9x());  // now kept as NT
  for (const char* name : {"CurrentVersion", "CurrentBuildNumber", "CSDVersion"}) {
    DeleteValue(os::HKEY_LOCAL_MACHINE, kNtKey, name);
  }
  SetValue(os::HKEY_LOCAL_MACHINE, kWindowsKey, "VersionNumber", "4.10.2222");
  EXPECT_FALSE(SetDebugPrivilege(true));
  EXPECT_FALSE(os::IsDebugPrivilegeEnabled());

  // A machine whose version cannot be read is no NT machine either.
  os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE,
                           u"Software\\Microsoft\\Windows NT\\CurrentVersion", true);
  EXPECT_FALSE(SetDebugPrivilege(true));
  // The error from the denied registry read passes through to the caller.
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(os::IsDebugPrivilegeEnabled());
}

// ---- Protected system processes ----------------------------------------------

TEST_F(MachineTest, ProtectedProcessesAreTheSystemsOwn) {
  // Of these paths, svchost.exe, lsass.exe and winlogon.exe in C:\windows\system32 are protected
  // on both families. On 9x, ddhelp.exe in system32 and explorer.exe in C:\windows itself are
  // protected too. Matching ignores letter case but needs that exact drive, folder and file name.
  const struct {
    std::string_view path;
    bool onNt;
    bool on98;
  } cases[] = {
      {"C:\\windows\\system32\\svchost.exe", true, true},
      {"C:\\WINDOWS\\SYSTEM32\\LSASS.EXE", true, true},
      {"c:\\Windows\\System32\\WinLogon.exe", true, true},
      {"C:\\windows\\system32\\ddhelp.exe", false, true},
      {"C:\\windows\\explorer.exe", false, true},
      {"C:\\WINDOWS\\EXPLORER.EXE", false, true},
      // Elsewhere, or another name, they are ordinary programs.
      {"C:\\windows\\system32\\explorer.exe", false, false},
      {"C:\\windows\\ddhelp.exe", false, false},
      {"C:\\windows\\svchost.exe", false, false},
      {"C:\\windows\\system32\\drivers\\svchost.exe", false, false},
      {"C:\\windows\\system\\lsass.exe", false, false},
      {"D:\\windows\\system32\\lsass.exe", false, false},
      {"C:\\windows\\system32\\svchost.exe.bak", false, false},
      {"C:\\windows\\system32\\xsvchost.exe", false, false},
      {"C:\\windows\\system32\\", false, false},
      {"svchost.exe", false, false},
      {"explorer.exe", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsProtectedSystemProcess(c.path), c.onNt) << "NT: " << c.path;
  }
  // MakeWindows98 resets the remembered family, so the same paths are judged again as on 9x.
  MakeWindows98();
  for (const auto& c : cases) {
    EXPECT_EQ(IsProtectedSystemProcess(c.path), c.on98) << "98: " << c.path;
  }
}

// The image of the host's first process is protected too. Where the host
// does not let us read it (it often does not, even for root), the test
// runs itself again as the first process of a new process namespace.
TEST_F(MachineTest, FirstProcessImageIsProtected) {
  std::error_code error;
  // The error_code overload reports an unreadable link instead of throwing.
  const fs::path image = fs::read_symlink("/proc/1/exe", error);
  if (!error) {
    // The skeleton maps Z: to the host's root.
    std::string windowsPath = "Z:" + image.string();
    // Forward slashes become backslashes, so /sbin/init becomes Z:\sbin\init.
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    EXPECT_TRUE(IsProtectedSystemProcess(windowsPath)) << windowsPath;
    std::string upper = windowsPath;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    EXPECT_TRUE(IsProtectedSystemProcess(upper)) << upper;
    EXPECT_FALSE(IsProtectedSystemProcess(windowsPath + ".old"));
    return;
  }
  // Inside the rerun this process is pid 1. If even then the image cannot be read, another rerun
  // would only repeat itself, so the test fails.
  ASSERT_NE(::getpid(), 1) << "the first process cannot read its own image";

  const fs::path unshare = "/usr/bin/unshare";
  if (!fs::exists(unshare)) GTEST_SKIP() << "pid 1 is unreadable and unshare is missing";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // unshare maps the user to root and makes a new pid namespace. --fork makes the child its first
  // process, and --mount-proc gives a /proc in which /proc/1/exe names that child. The filter runs
  // only this test there.
  const test::ProgramResult result = test::RunProgram(
      unshare, {"--user", "--map-root-user", "--pid", "--fork", "--mount-proc", self.string(),
                "--gtest_filter=MachineTest.FirstProcessImageIsProtected"});
  // A nonzero exit with no test started means no namespace could be made here, which is a reason
  // to skip rather than fail.
  if (result.exitCode != 0 && result.out.find("[ RUN      ]") == std::string::npos) {
    GTEST_SKIP() << "no new process namespace here: " << result.err;
  }
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // Checks that the child ran this one test and that it passed.
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

TEST_F(MachineTest, OwnImageIsNotProtectedUnlessFirst) {
  if (::getpid() == 1) GTEST_SKIP() << "this process is the first one";
  std::string own;
  ASSERT_TRUE(os::GetModuleFileNameExA(os::GetCurrentProcess(), 0, own));
  // Not being the first process, this program's own image is an ordinary one.
  EXPECT_FALSE(IsProtectedSystemProcess(own)) << own;
}

}  // namespace
}  // namespace qm::platform

// The qmreg program as a user runs it, and the new machine that "qmreg init"
// (CreateMachineSkeleton) makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/host/machine_root.h"
#include "platform/host/machine_skeleton.h"
#include "platform/os/linux/hive.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_listing.h"
#include "platform/registry_value_reader.h"
#include "support/run_program.h"
#include "support/skeleton_machine_fixture.h"
#include "support/temp_folder.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
namespace hive = os::hive;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Status line printed on stdout when a command succeeds; ExpectOk expects exactly this by default.
// kCanceled follows a "No" answer to a prompt and still comes with exit code 0. kNotFound goes to
// stderr, whole, for a missing key or value.
constexpr char kDone[] = "The operation completed successfully.\n";
constexpr char kCanceled[] = "The operation was canceled by the user.\n";
constexpr char kNotFound[] =
    "ERROR: The system was unable to find the specified registry key or value.\n";

// A small machine hive: one key with a value of each kind, a subkey with a
// value, and a subkey that only holds another key.
constexpr char kTestHive[] = R"(WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\Machine

#arch=win32

[Software\\Test] 1700000000
@="default text"
"Binary"=hex:01,ab,ff
"Dword"=dword:0000001e
"Expand"=str(2):"%SystemRoot%\\x"
"Multi"=str(7):"one\0two\0"
"None"=hex(0):
"Odd"=hex(100):ab
"Qword"=hex(b):08,07,06,05,04,03,02,01
"Text"="caf\xe9 \x263a"

[Software\\Test\\Sub1] 1700000000
"Inner"="x"

[Software\\Test\\sub2\\Deep] 1700000000
"Leaf"=dword:00000001
)";

// The query listing of Software\Test's own values: a four-space indent and four spaces between
// name, type and data. Dword shows lowercase hex without padding. The Qword bytes 08..01, read
// little-endian, give 0x0102030405060708, shown without its leading zero. Binary shows uppercase
// hex with no separators. Multi shows its strings joined by a literal \0, with the final empty
// terminator dropped. Odd's unknown type 0x100 prints as a number. The escaped characters in Text
// must come out as UTF-8.
constexpr char kTestKeyValues[] =
    "    (Default)    REG_SZ    default text\n"
    "    Binary    REG_BINARY    01ABFF\n"
    "    Dword    REG_DWORD    0x1e\n"
    "    Expand    REG_EXPAND_SZ    %SystemRoot%\\x\n"
    "    Multi    REG_MULTI_SZ    one\\0two\n"
    "    None    REG_NONE    \n"
    "    Odd    0x100    AB\n"
    "    Qword    REG_QWORD    0x102030405060708\n"
    "    Text    REG_SZ    caf\xc3\xa9 \xe2\x98\xba\n";

// Failures are recorded with EXPECT, so the caller still gets whatever ReadHive filled in and the
// test goes on.
hive::Hive ReadHiveFile(const fs::path& file) {
  hive::Hive hive;
  const hive::HiveReadResult result = ReadHive(ReadFileBytes(file), hive);
  EXPECT_TRUE(result.Ok) << file << ": " << result.Error;
  // gtest only evaluates the streamed message when the expectation fails, so Problems.front() is
  // only reached when Problems is not empty.
  EXPECT_TRUE(result.Problems.empty())
      << file << " line " << result.Problems.front().Line << ": " << result.Problems.front().Reason;
  return hive;
}

// Walks a backslash-separated path from the root one component at a time, and returns nullptr as
// soon as a component is missing. An empty path returns the root. For example,
// "System\CurrentControlSet" first finds "System"; the rest then has no bar, so substr(0, npos)
// takes all of it and the path becomes empty.
const hive::HiveKey* FindKey(const hive::Hive& hive, std::u16string_view path) {
  const hive::HiveKey* key = &hive.Root;
  while (key != nullptr && !path.empty()) {
    const std::size_t bar = path.find(u'\\');
    key = key->FindSubkey(path.substr(0, bar));
    // With no bar left, the last component has just been used, so the loop ends after this step.
    path = bar == std::u16string_view::npos ? std::u16string_view{} : path.substr(bar + 1);
  }
  return key;
}

// Decodes little-endian UTF-16 bytes up to the first zero unit or the end of the data, so it
// serves both terminated strings and the unterminated REG_LINK target. An odd trailing byte is
// ignored. For REG_MULTI_SZ only the first string comes back.
std::u16string TextOf(const hive::HiveValue& value) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < value.Data.size(); i += 2) {
    // Low byte first: the pair 'h', 0 gives the unit 0x0068.
    const auto unit = static_cast<char16_t>(value.Data[i] | (value.Data[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

// "C:\a\b" as the host folder of a machine at `root`.
fs::path HostPath(const fs::path& root, std::u16string_view windowsPath) {
  // substr(3) drops the drive prefix, so callers must pass a path that starts with a letter, a
  // colon and a backslash. InitCreatesEveryShellFolder asserts this before calling. For example,
  // "C:\a\b" becomes root/drive_c/a/b.
  std::string relative = platform::WideToUtf8(windowsPath.substr(3));
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return root / "drive_c" / relative;
}

// Each test gets its own TempFolder, with root_ set to temp_/machine. The constructor does not
// create that folder: RootMustExist relies on it being absent, and the other tests create it
// through InitMachine or WriteTestMachine.
class QmregProgram : public ::testing::Test {
 protected:
  QmregProgram() : root_(temp_ / "machine") {}

  // qmreg on the test's machine (--root), with `input` as standard input.
  ProgramResult Qmreg(std::vector<std::string> arguments, std::string_view input = {}) const {
    // --root goes first so the test's arguments follow the global option. Tests that need no root,
    // or another one, call RunProgram directly.
    arguments.insert(arguments.begin(), {"--root", root_.string()});
    return RunProgram(BuiltProgram("qmreg"), arguments, input);
  }
  // Runs init with the folder as its argument and no --root. An ASSERT failure here only returns
  // from this helper; the calling test keeps running, with the failure recorded.
  void InitMachine(const fs::path& folder) const {
    const ProgramResult result = RunProgram(BuiltProgram("qmreg"), {"init", folder.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.out, kDone);
  }
  // A machine whose registry holds only kTestHive.
  void WriteTestMachine() const {
    // Only the machine hive is written; user.reg and userdef.reg are left absent. drive_c is
    // created beside it.
    temp_.WriteFile("machine/system.reg", kTestHive);
    fs::create_directories(root_ / "drive_c");
  }
  // Besides exit code 0 and the exact stdout, stderr must be empty, so a command that succeeds
  // with warnings fails this check.
  void ExpectOk(const ProgramResult& result, const std::string& out = kDone) const {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
  }

  // Declared before root_ so that it is constructed first, as root_'s initializer needs.
  TempFolder temp_;
  fs::path root_;
};

// --- init ---

TEST_F(QmregProgram, InitCreatesTheLayoutAndReadableHives) {
  InitMachine(root_);

  // c: points at the machine's own drive_c through a relative link, and z: at the host's root
  // directory.
  EXPECT_EQ(fs::read_symlink(root_ / "dosdevices" / "c:"), "../drive_c");
  EXPECT_EQ(fs::read_symlink(root_ / "dosdevices" / "z:"), "/");
  for (const char* folder :
       {"drive_c/windows/system32", "drive_c/windows/temp", "drive_c/Program Files/Common Files"}) {
    EXPECT_TRUE(fs::is_directory(root_ / folder)) << folder;
  }
  // The hosts file uses CRLF line endings, which the substring checks for.
  const std::string hosts = ReadFileBytes(root_ / "drive_c/windows/system32/drivers/etc/hosts");
  EXPECT_THAT(hosts, HasSubstr("\r\n127.0.0.1       localhost\r\n"));

  struct HiveCase {
    const char* File;
    std::u16string RelativeTo;
  };
  // Each hive must parse without problems, name its registry root in the header, say win32 and
  // hold at least one key. The user hive sits under a fixed user SID.
  for (const HiveCase& expected : {HiveCase{"system.reg", u"REGISTRY\\Machine"},
                                   HiveCase{"user.reg", u"REGISTRY\\User\\S-1-5-21-0-0-0-1000"},
                                   HiveCase{"userdef.reg", u"REGISTRY\\User\\.Default"}}) {
    const std::string text = ReadFileBytes(root_ / expected.File);
    EXPECT_THAT(text, StartsWith("WINE REGISTRY Version 2\n")) << expected.File;
    const hive::Hive hive = ReadHiveFile(root_ / expected.File);
    EXPECT_EQ(hive.RelativeTo, expected.RelativeTo) << expected.File;
    EXPECT_EQ(hive.Arch, "win32") << expected.File;
    EXPECT_FALSE(hive.Root.Subkeys.empty()) << expected.File;
  }

  const hive::Hive machine = ReadHiveFile(root_ / "system.reg");
  // CurrentControlSet is stored as a link key, not as a copy of ControlSet001.
  const hive::HiveKey* link = FindKey(machine, u"System\\CurrentControlSet");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->IsLink);
  const hive::HiveValue* target = link->FindValue(u"SymbolicLinkValue");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->Type, os::REG_LINK);
  const std::u16string expectedTarget = u"\\Registry\\Machine\\System\\ControlSet001";
  // The REG_LINK data is exactly two bytes per character; a terminating zero unit would make the
  // size two bytes larger.
  EXPECT_EQ(target->Data.size(), expectedTarget.size() * 2);  // no terminating zero
  EXPECT_EQ(TextOf(*target), expectedTarget);
  // A new machine has no rename operations queued under Session Manager.
  EXPECT_EQ(FindKey(machine, u"System\\ControlSet001\\Control\\Session Manager")
                ->FindValue(u"PendingFileRenameOperations"),
            nullptr);
}

// Every folder a Shell Folders value names exists on drive C:.
TEST_F(QmregProgram, InitCreatesEveryShellFolder) {
  InitMachine(root_);
  struct ShellFoldersKey {
    const char* Hive;
    std::u16string_view Path;
  };
  // The same Shell Folders path is checked in all three hives, since each hive holds its own copy
  // of the key.
  for (const ShellFoldersKey& source :
       {ShellFoldersKey{"system.reg",
                        u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"},
        ShellFoldersKey{"user.reg",
                        u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"},
        ShellFoldersKey{
            "userdef.reg",
            u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"}}) {
    const hive::Hive hive = ReadHiveFile(root_ / source.Hive);
    const hive::HiveKey* key = FindKey(hive, source.Path);
    ASSERT_NE(key, nullptr) << source.Hive;
    // The lower bound keeps a nearly empty key from passing the loop below without checking
    // anything.
    EXPECT_GE(key->Values.size(), 10u) << source.Hive;
    for (const hive::HiveValue& value : key->Values) {
      const std::u16string folder = TextOf(value);
      // ASSERT rather than EXPECT, because HostPath below drops the first three characters
      // whatever they are.
      ASSERT_EQ(folder.substr(0, 3), u"C:\\") << platform::WideToUtf8(value.Name);
      EXPECT_TRUE(fs::is_directory(HostPath(root_, folder)))
          << source.Hive << ": " << platform::WideToUtf8(value.Name) << " = "
          << platform::WideToUtf8(folder);
    }
  }
}

TEST_F(QmregProgram, InitRefusesAFolderThatHoldsAMachine) {
  InitMachine(root_);
  const std::string before = ReadFileBytes(root_ / "system.reg");
  // A second init on the same folder must fail, mention that the machine is already there, and
  // leave system.reg byte for byte as it was.
  const ProgramResult again = RunProgram(BuiltProgram("qmreg"), {"init", root_.string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_THAT(again.err, StartsWith("ERROR: "));
  EXPECT_THAT(again.err, HasSubstr("already"));
  EXPECT_EQ(ReadFileBytes(root_ / "system.reg"), before);

  // Any one of the machine's files is enough to refuse.
  for (const char* marker : {"system.reg", "user.reg", "userdef.reg", "dosdevices"}) {
    const TempFolder other;
    if (std::string_view(marker) == "dosdevices") {
      fs::create_directory(other / marker);
    } else {
      other.WriteFile(marker, "");
    }
    const ProgramResult refused =
        RunProgram(BuiltProgram("qmreg"), {"init", other.Path().string()});
    EXPECT_EQ(refused.exitCode, 1) << marker;
    EXPECT_THAT(refused.err, HasSubstr(marker));
    EXPECT_FALSE(fs::exists(other / "drive_c")) << marker;
  }
}

// --- query ---

TEST_F(QmregProgram, QueryPrintsLikeRegExe) {
  // Each case compares the whole stdout. A key's block is a blank line, the key name and its
  // values, then a blank line before its subkeys' full names.
  WriteTestMachine();
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Test";
  struct Case {
    std::vector<std::string> Arguments;
    std::string Out;
  };
  // "hklm\SOFTWARE\test" is printed as "HKEY_LOCAL_MACHINE\Software\Test", and Sub1 and sub2 keep
  // their stored case. The /v name "dword" still finds Dword, and "-V" works like "/v". /ve on a
  // key without a default prints "(value not set)". With /s and /v, only the keys holding a
  // matching value are printed, with no trailing blank line. A trailing backslash on the key is
  // dropped, and a bare root name lists its only subkey, Software.
  const std::vector<Case> cases{
      // Names as stored, whatever the spelling asked for.
      {{"query", "hklm\\SOFTWARE\\test"},
       "\n" + key + "\n" + kTestKeyValues + "\n" + key + "\\Sub1\n" + key + "\\sub2\n"},
      {{"query", "HKLM\\Software\\Test\\sub2"}, "\n" + key + "\\sub2\n\n" + key + "\\sub2\\Deep\n"},
      {{"query", "HKLM\\Software\\Test", "/v", "dword"},
       "\n" + key + "\n    Dword    REG_DWORD    0x1e\n\n"},
      {{"query", "HKLM\\Software\\Test", "-V", "Multi"},
       "\n" + key + "\n    Multi    REG_MULTI_SZ    one\\0two\n\n"},
      {{"query", "HKLM\\Software\\Test", "/ve"},
       "\n" + key + "\n    (Default)    REG_SZ    default text\n\n"},
      {{"query", "HKLM\\Software\\Test\\Sub1", "/VE"},
       "\n" + key + "\\Sub1\n    (Default)    REG_SZ    (value not set)\n\n"},
      {{"query", "HKLM\\Software\\Test", "/s"},
       "\n" + key + "\n" + kTestKeyValues + "\n" + key + "\\Sub1\n    Inner    REG_SZ    x\n" +
           "\n" + key + "\\sub2\n" + "\n" + key + "\\sub2\\Deep\n    Leaf    REG_DWORD    0x1\n"},
      {{"query", "HKLM\\Software\\Test", "/s", "/v", "leaf"},
       "\n" + key + "\\sub2\\Deep\n    Leaf    REG_DWORD    0x1\n"},
      {{"query", "HKEY_LOCAL_MACHINE\\Software\\"},
       "\nHKEY_LOCAL_MACHINE\\Software\n\n" + key + "\n"},
      {{"query", "hkey_local_machine"}, "\nHKEY_LOCAL_MACHINE\n\nHKEY_LOCAL_MACHINE\\Software\n"},
  };
  for (const Case& test : cases) {
    // On failure gtest prints the argument list, naming the case that broke.
    SCOPED_TRACE(::testing::PrintToString(test.Arguments));
    ExpectOk(Qmreg(test.Arguments), test.Out);
  }
}

// Every case must exit 1 with empty stdout, and stderr must start with the expected text. Missing
// keys and values give kNotFound, including /s /v with no match. A bad or absent root name, a root
// alone for add and a root with only a trailing backslash for delete give "Invalid key name".
// Unknown switches, /v without a name, conflicting or repeated switches (repeats are caught
// whatever their case), and unknown commands or global options are syntax errors.
TEST_F(QmregProgram, QueryAndUsageErrors) {
  WriteTestMachine();
  struct Case {
    std::vector<std::string> Arguments;
    std::string ErrStart;
  };
  const std::vector<Case> cases{
      {{"query", "HKLM\\Software\\Missing"}, kNotFound},
      {{"query", "HKLM\\Software\\Test\\Sub1\\Deeper"}, kNotFound},
      {{"query", "HKLM\\Software\\Test", "/v", "Nothing"}, kNotFound},
      {{"query", "HKLM\\Software\\Test", "/s", "/v", "Nothing"}, kNotFound},
      {{"query", "HKXX\\Software\\Test"}, "ERROR: Invalid key name.\n"},
      {{"query", "Software\\Test"}, "ERROR: Invalid key name.\n"},
      {{"add", "HKLM"}, "ERROR: Invalid key name.\n"},
      {{"delete", "HKCU\\", "/f"}, "ERROR: Invalid key name.\n"},
      {{"query", "HKLM\\Software\\Test", "/x"}, "ERROR: Invalid syntax.\n"},
      {{"query", "HKLM\\Software\\Test", "-x"}, "ERROR: Invalid syntax.\n"},
      {{"query", "HKLM\\Software\\Test", "/v"}, "ERROR: Invalid syntax.\n"},
      {{"query", "HKLM\\Software\\Test", "/v", "a", "/ve"}, "ERROR: Invalid syntax.\n"},
      {{"query", "HKLM\\Software\\Test", "/s", "/S"}, "ERROR: Invalid syntax.\n"},
      {{"query"}, "ERROR: Invalid syntax.\n"},
      {{"delete", "HKLM\\Software\\Test", "/va", "/ve"}, "ERROR: Invalid syntax.\n"},
      {{"frobnicate", "HKLM\\Software"}, "ERROR: Invalid syntax.\n"},
      {{"--bogus", "query", "HKLM\\Software"}, "ERROR: Invalid syntax.\n"},
      {{}, "ERROR: Invalid syntax.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.Arguments));
    const ProgramResult result = Qmreg(test.Arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(test.ErrStart));
    // Syntax errors must also print the usage text on stderr.
    if (test.ErrStart == "ERROR: Invalid syntax.\n") {
      EXPECT_THAT(result.err, HasSubstr("Usage: qmreg")) << "a usage line follows";
    }
  }
  // Nothing of the above changed the hive.
  EXPECT_EQ(ReadFileBytes(root_ / "system.reg"), kTestHive);
}

// Global help needs no machine and goes to stdout with exit 0. The command help below passes
// --root pointing at a folder that does not exist and still succeeds, so "add /?" is answered
// without opening the machine.
TEST_F(QmregProgram, HelpPrintsUsage) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"/?"}, {"--help"}, {"-h"}}) {
    const ProgramResult result = RunProgram(BuiltProgram("qmreg"), arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.out, StartsWith("Usage: qmreg"));
    EXPECT_THAT(result.out, HasSubstr("export KEY FILE"));
  }
  const ProgramResult command = Qmreg({"add", "/?"});
  EXPECT_EQ(command.exitCode, 0);
  EXPECT_THAT(command.out, StartsWith("Usage: qmreg [--root DIR] add KEY"));
}

// root_ is never created here. Both a read and a write must fail with the root's path in the
// message, and neither may create the folder.
TEST_F(QmregProgram, RootMustExist) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"query", "HKLM\\Software"}, {"add", "HKLM\\Software\\X", "/v", "V", "/f"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProgramResult result = Qmreg(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("ERROR: "));
    EXPECT_THAT(result.err, HasSubstr(root_.string()));
    EXPECT_FALSE(fs::exists(root_));
  }
}

TEST_F(QmregProgram, WithoutRootTheEnvironmentChoosesTheMachine) {
  WriteTestMachine();
  // QUELLMARK_ROOT is set only around this one run. It is unset before any check, so a failing
  // expectation below still leaves the environment clean for later tests in this process.
  ASSERT_EQ(setenv("QUELLMARK_ROOT", root_.c_str(), 1), 0);
  const ProgramResult result =
      RunProgram(BuiltProgram("qmreg"), {"query", "HKLM\\Software\\Test", "/v", "Dword"});
  unsetenv("QUELLMARK_ROOT");
  ExpectOk(result, "\nHKEY_LOCAL_MACHINE\\Software\\Test\n    Dword    REG_DWORD    0x1e\n\n");
}

// --- add ---

TEST_F(QmregProgram, AddStoresEachTypeAndQueryShowsIt) {
  // Data holds the raw bytes in the hive. REG_SZ is UTF-16LE with a zero unit at the end, so
  // "hello" is 5 units, 10 bytes plus 2 zero bytes, 12 in all. Two UTF-8 characters become the
  // units E9 00 and 3A 26 plus the terminator. REG_MULTI_SZ ends each string with a zero unit and
  // adds one more, and /s picks the separator in place of \0. The decimal "30" becomes 1E 00 00
  // 00, and 0x123456789A becomes 9A 78 56 34 12 00 00 00. Binary hex input is case-insensitive but
  // prints uppercase. REG_NONE and /d left out give empty data, and /ve names the default value
  // with an empty name.
  InitMachine(root_);
  struct Case {
    std::vector<std::string> Options;
    std::u16string Name;
    std::uint32_t Type;
    std::vector<std::uint8_t> Data;  // as the hive keeps it
    std::string Line;                // as query shows it
  };
  const std::vector<Case> cases{
      {{"/v", "Text", "/d", "hello"},
       u"Text",
       os::REG_SZ,
       {'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 0, 0},
       "    Text    REG_SZ    hello"},
      {{"-v", "Wide", "-d", "\xc3\xa9\xe2\x98\xba"},
       u"Wide",
       os::REG_SZ,
       {0xE9, 0, 0x3A, 0x26, 0, 0},
       "    Wide    REG_SZ    \xc3\xa9\xe2\x98\xba"},
      {{"/v", "Empty"}, u"Empty", os::REG_SZ, {0, 0}, "    Empty    REG_SZ    "},
      {{"/v", "Exp", "/t", "reg_expand_sz", "/d", "%A%"},
       u"Exp",
       os::REG_EXPAND_SZ,
       {'%', 0, 'A', 0, '%', 0, 0, 0},
       "    Exp    REG_EXPAND_SZ    %A%"},
      {{"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0bc"},
       u"Multi",
       os::REG_MULTI_SZ,
       {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0},
       "    Multi    REG_MULTI_SZ    a\\0bc"},
      {{"/v", "Sep", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "x#y"},
       u"Sep",
       os::REG_MULTI_SZ,
       {'x', 0, 0, 0, 'y', 0, 0, 0, 0, 0},
       "    Sep    REG_MULTI_SZ    x\\0y"},
      {{"/v", "Dec", "/t", "REG_DWORD", "/d", "30"},
       u"Dec",
       os::REG_DWORD,
       {0x1E, 0, 0, 0},
       "    Dec    REG_DWORD    0x1e"},
      {{"/v", "Max", "/t", "REG_DWORD", "/d", "0xFFFFFFFF"},
       u"Max",
       os::REG_DWORD,
       {0xFF, 0xFF, 0xFF, 0xFF},
       "    Max    REG_DWORD    0xffffffff"},
      {{"/v", "Big", "/t", "REG_QWORD", "/d", "0x123456789A"},
       u"Big",
       os::REG_QWORD,
       {0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0, 0},
       "    Big    REG_QWORD    0x123456789a"},
      {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00aBff"},
       u"Bin",
       os::REG_BINARY,
       {0x00, 0xAB, 0xFF},
       "    Bin    REG_BINARY    00ABFF"},
      {{"/v", "Nothing", "/t", "REG_NONE"},
       u"Nothing",
       os::REG_NONE,
       {},
       "    Nothing    REG_NONE    "},
      {{"/ve", "/d", "dflt"},
       u"",
       os::REG_SZ,
       {'d', 0, 'f', 0, 'l', 0, 't', 0, 0, 0},
       "    (Default)    REG_SZ    dflt"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.Options));
    // Every case writes into the same key, which the first add creates along with its parent. Each
    // case uses a different value name, so none of them hits the overwrite prompt.
    std::vector<std::string> add{"add", "HKLM\\Software\\Added\\Deeper"};
    add.insert(add.end(), test.Options.begin(), test.Options.end());
    ExpectOk(Qmreg(add));

    const hive::Hive machine = ReadHiveFile(root_ / "system.reg");
    const hive::HiveKey* key = FindKey(machine, u"Software\\Added\\Deeper");
    ASSERT_NE(key, nullptr);
    const hive::HiveValue* value = key->FindValue(test.Name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->Type, test.Type);
    EXPECT_EQ(value->Data, test.Data);

    // The default value has an empty name, which /v cannot express, so it is queried with /ve.
    const std::vector<std::string> query =
        test.Name.empty()
            ? std::vector<std::string>{"query", "HKLM\\Software\\Added\\Deeper", "/ve"}
            : std::vector<std::string>{"query", "HKLM\\Software\\Added\\Deeper", "/v",
                                       platform::WideToUtf8(test.Name)};
    ExpectOk(Qmreg(query), "\nHKEY_LOCAL_MACHINE\\Software\\Added\\Deeper\n" + test.Line + "\n\n");
  }
}

// Adding a key with no value options creates the missing parent keys too. The new HKCU keys land
// in user.reg, with no values, not even a default.
TEST_F(QmregProgram, AddOfAKeyAloneCreatesItWithoutValues) {
  InitMachine(root_);
  ExpectOk(Qmreg({"add", "HKCU\\Software\\Fresh\\One"}));
  ExpectOk(Qmreg({"query", "HKCU\\Software\\Fresh"}),
           "\nHKEY_CURRENT_USER\\Software\\Fresh\n\nHKEY_CURRENT_USER\\Software\\Fresh\\One\n");
  const hive::Hive user = ReadHiveFile(root_ / "user.reg");
  const hive::HiveKey* key = FindKey(user, u"Software\\Fresh\\One");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->Values.empty());
}

// Names beyond the 8-bit code page survive add, query and delete.
TEST_F(QmregProgram, NamesOutsideTheCodePage) {
  InitMachine(root_);
  // The same UTF-8 text is used in a key name, a value name and the data, so all three conversions
  // get exercised.
  const std::string wide = "\xc3\xa9\xe2\x98\xba";  // é and a smiley, which Windows-1252 lacks
  ExpectOk(Qmreg(
      {"add", "HKCU\\Software\\Wide\\" + wide + "\\Inner", "/v", "n" + wide, "/d", "t" + wide}));
  ExpectOk(Qmreg({"query", "HKCU\\Software\\Wide", "/s"}),
           "\nHKEY_CURRENT_USER\\Software\\Wide\n"
           "\nHKEY_CURRENT_USER\\Software\\Wide\\" +
               wide +
               "\n"
               "\nHKEY_CURRENT_USER\\Software\\Wide\\" +
               wide +
               "\\Inner\n"
               "    n" +
               wide + "    REG_SZ    t" + wide + "\n");
  // Deleting the wide key also removes its Inner subkey, which leaves Wide present but empty.
  ExpectOk(Qmreg({"delete", "HKCU\\Software\\Wide\\" + wide, "/f"}));
  ExpectOk(Qmreg({"query", "HKCU\\Software\\Wide"}), "\nHKEY_CURRENT_USER\\Software\\Wide\n\n");
}

// The cases are: DWORD input at 2^32, in decimal and in hex; a negative number; trailing junk;
// "0x" with no digits; QWORD input at 2^64; an odd number of hex digits; a non-hex digit; and an
// empty string inside a REG_MULTI_SZ. All of these are data errors. An unknown type, and a
// separator used with a non-multi type or longer than one character, are syntax errors instead.
TEST_F(QmregProgram, AddRefusesDataThatDoesNotFitTheType) {
  InitMachine(root_);
  struct Case {
    std::vector<std::string> Options;
    std::string ErrStart;
  };
  const std::vector<Case> cases{
      {{"/t", "REG_DWORD", "/d", "4294967296"}, "ERROR: "},
      {{"/t", "REG_DWORD", "/d", "0x100000000"}, "ERROR: "},
      {{"/t", "REG_DWORD", "/d", "-1"}, "ERROR: "},
      {{"/t", "REG_DWORD", "/d", "12ab"}, "ERROR: "},
      {{"/t", "REG_DWORD", "/d", "0x"}, "ERROR: "},
      {{"/t", "REG_QWORD", "/d", "18446744073709551616"}, "ERROR: "},
      {{"/t", "REG_BINARY", "/d", "abc"}, "ERROR: "},
      {{"/t", "REG_BINARY", "/d", "0g"}, "ERROR: "},
      {{"/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, "ERROR: "},
      {{"/t", "REG_WORD", "/d", "1"}, "ERROR: Invalid syntax.\n"},
      {{"/t", "REG_SZ", "/s", "#", "/d", "a"}, "ERROR: Invalid syntax.\n"},
      {{"/t", "REG_MULTI_SZ", "/s", "##", "/d", "a"}, "ERROR: Invalid syntax.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.Options));
    std::vector<std::string> add{"add", "HKLM\\Software\\Refused", "/v", "V"};
    add.insert(add.end(), test.Options.begin(), test.Options.end());
    const ProgramResult result = Qmreg(add);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, StartsWith(test.ErrStart));
    // The key must not exist afterwards either, so the data is rejected before anything is
    // written, including the key itself.
    EXPECT_EQ(Qmreg({"query", "HKLM\\Software\\Refused"}).err, kNotFound);
  }
  // The largest numbers that fit are taken.
  ExpectOk(
      Qmreg({"add", "HKLM\\Software\\Fits", "/v", "D", "/t", "REG_DWORD", "/d", "4294967295"}));
  ExpectOk(Qmreg(
      {"add", "HKLM\\Software\\Fits", "/v", "Q", "/t", "REG_QWORD", "/d", "18446744073709551615"}));
  ExpectOk(Qmreg({"query", "HKLM\\Software\\Fits"}),
           "\nHKEY_LOCAL_MACHINE\\Software\\Fits\n    D    REG_DWORD    0xffffffff\n"
           "    Q    REG_QWORD    0xffffffffffffffff\n\n");
}

// Only "y" and "YES" followed by CRLF overwrite. "n", "No", "maybe" and empty input all cancel.
// Either way the question is printed with a newline after it, the exit code is 0 and stderr stays
// empty.
TEST_F(QmregProgram, AddAsksBeforeOverwriting) {
  InitMachine(root_);
  ExpectOk(Qmreg({"add", "HKLM\\Software\\Ask", "/v", "V", "/d", "old"}));
  struct Case {
    std::string Input;
    bool Overwrites;
  };
  for (const Case& test : {Case{"n\n", false}, Case{"", false}, Case{"maybe\n", false},
                           Case{"No\n", false}, Case{"y\n", true}, Case{"YES\r\n", true}}) {
    SCOPED_TRACE(test.Input);
    const ProgramResult result =
        Qmreg({"add", "HKLM\\Software\\Ask", "/v", "V", "/d", "new"}, test.Input);
    const std::string question = "Value V exists, overwrite(Yes/No)? \n";
    ExpectOk(result, question + (test.Overwrites ? kDone : kCanceled));
    const std::string shown = Qmreg({"query", "HKLM\\Software\\Ask", "/v", "V"}).out;
    EXPECT_THAT(shown, HasSubstr(test.Overwrites ? "REG_SZ    new\n" : "REG_SZ    old\n"));
    // After an overwrite the value is forced back to "old", so the next case starts from the same
    // state.
    if (test.Overwrites)
      ExpectOk(Qmreg({"add", "HKLM\\Software\\Ask", "/v", "V", "/d", "old", "/f"}));
  }
  // /f and a new value do not ask.
  ExpectOk(Qmreg({"add", "HKLM\\Software\\Ask", "/v", "V", "/d", "forced", "/F"}, "n\n"));
  ExpectOk(Qmreg({"add", "HKLM\\Software\\Ask", "/v", "Other", "/d", "x"}, "n\n"));
  ExpectOk(Qmreg({"query", "HKLM\\Software\\Ask"}),
           "\nHKEY_LOCAL_MACHINE\\Software\\Ask\n    Other    REG_SZ    x\n"
           "    V    REG_SZ    forced\n\n");
}

// --- delete ---

class QmregDelete : public QmregProgram {
 protected:
  // Builds HKCU\Software\Del with a default value, A, a DWORD named B, and a Sub\Leaf subkey
  // holding C, which covers every kind of delete.
  void SetUp() override {
    InitMachine(root_);
    for (const std::vector<std::string>& add : std::vector<std::vector<std::string>>{
             {"add", "HKCU\\Software\\Del", "/ve", "/d", "d"},
             {"add", "HKCU\\Software\\Del", "/v", "A", "/d", "a"},
             {"add", "HKCU\\Software\\Del", "/v", "B", "/t", "REG_DWORD", "/d", "2"},
             {"add", "HKCU\\Software\\Del\\Sub\\Leaf", "/v", "C", "/d", "c"}}) {
      ExpectOk(Qmreg(add));
    }
  }
  // Returns only stdout of a recursive query on Del, so a failing query shows up as an empty
  // listing.
  std::string Listing() const { return Qmreg({"query", "HKCU\\Software\\Del", "/s"}).out; }
};

TEST_F(QmregDelete, DeletesWhatIsAskedForAndNothingElse) {
  const std::string del = "\nHKEY_CURRENT_USER\\Software\\Del\n";
  const std::string sub =
      "\nHKEY_CURRENT_USER\\Software\\Del\\Sub\n"
      "\nHKEY_CURRENT_USER\\Software\\Del\\Sub\\Leaf\n    C    REG_SZ    c\n";
  ASSERT_EQ(Listing(), del +
                           "    (Default)    REG_SZ    d\n    A    REG_SZ    a\n"
                           "    B    REG_DWORD    0x2\n" +
                           sub);

  // The name "a" matches the value A in any case.
  ExpectOk(Qmreg({"delete", "HKCU\\Software\\Del", "/v", "a", "/f"}));
  EXPECT_EQ(Listing(), del + "    (Default)    REG_SZ    d\n    B    REG_DWORD    0x2\n" + sub);
  ExpectOk(Qmreg({"delete", "HKCU\\Software\\Del", "/ve", "/f"}));
  EXPECT_EQ(Listing(), del + "    B    REG_DWORD    0x2\n" + sub);
  // A is added back so that /va has more than one value to remove. /va removes every value but
  // keeps the subkeys.
  ExpectOk(Qmreg({"add", "HKCU\\Software\\Del", "/v", "A", "/d", "a"}));
  ExpectOk(Qmreg({"delete", "HKCU\\Software\\Del", "/va", "/f"}));
  EXPECT_EQ(Listing(), del + sub);
  // Deleting the key removes its whole subtree, while its siblings from init, such as Microsoft,
  // stay.
  ExpectOk(Qmreg({"delete", "HKCU\\Software\\Del", "/f"}));
  EXPECT_EQ(Qmreg({"query", "HKCU\\Software\\Del"}).err, kNotFound);
  EXPECT_THAT(Qmreg({"query", "HKCU\\Software"}).out, HasSubstr("\\Software\\Microsoft\n"));
}

// Without /f every kind of delete asks first. "n" cancels with exit 0 and leaves the listing
// unchanged. The key is named in the question as it was typed, HKCU abbreviation included.
TEST_F(QmregDelete, AsksFirstWithoutF) {
  const std::string before = Listing();
  struct Case {
    std::vector<std::string> Arguments;
    std::string Question;
  };
  const std::vector<Case> cases{
      {{"delete", "HKCU\\Software\\Del", "/v", "A"}, "Delete the registry value A (Yes/No)? \n"},
      {{"delete", "HKCU\\Software\\Del", "/ve"},
       "Delete the registry value (Default) (Yes/No)? \n"},
      {{"delete", "HKCU\\Software\\Del", "/va"},
       "Delete all values under the registry key HKCU\\Software\\Del (Yes/No)? \n"},
      {{"delete", "HKCU\\Software\\Del"},
       "Permanently delete the registry key HKCU\\Software\\Del (Yes/No)? \n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.Arguments));
    ExpectOk(Qmreg(test.Arguments, "n\n"), test.Question + kCanceled);
    EXPECT_EQ(Listing(), before);
  }
  // Deleting Sub after a "y" removes Leaf with it and leaves the parent's values alone.
  ExpectOk(Qmreg({"delete", "HKCU\\Software\\Del\\Sub"}, "y\n"),
           "Permanently delete the registry key HKCU\\Software\\Del\\Sub (Yes/No)? \n" +
               std::string(kDone));
  EXPECT_EQ(Qmreg({"query", "HKCU\\Software\\Del\\Sub\\Leaf"}).err, kNotFound);
  EXPECT_THAT(Listing(), HasSubstr("    A    REG_SZ    a\n"));
}

// A missing key or value fails even with /f and a "y" waiting on stdin. /ve counts as missing on a
// key that has no default. Nothing in the listing changes.
TEST_F(QmregDelete, MissingKeyOrValueFails) {
  const std::string before = Listing();
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"delete", "HKCU\\Software\\Nope", "/f"},
                                             {"delete", "HKCU\\Software\\Nope", "/va", "/f"},
                                             {"delete", "HKCU\\Software\\Del", "/v", "Nope", "/f"},
                                             {"delete", "HKCU\\Software\\Del\\Sub", "/ve", "/f"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProgramResult result = Qmreg(arguments, "y\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kNotFound);
  }
  EXPECT_EQ(Listing(), before);
}

// --- export and import ---

TEST_F(QmregProgram, ExportThenImportIntoAFreshMachineGivesTheSameKeys) {
  InitMachine(root_);
  // The default value carries a non-ASCII letter, quotes and a backslash, so export has to escape
  // them and import has to undo the escaping; every other type appears once.
  for (const std::vector<std::string>& add : std::vector<std::vector<std::string>>{
           {"add", "HKLM\\Software\\Trip", "/ve", "/d", "caf\xc3\xa9 \"quoted\" \\ back"},
           {"add", "HKLM\\Software\\Trip", "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b"},
           {"add", "HKLM\\Software\\Trip", "/v", "Num", "/t", "REG_DWORD", "/d", "0x1234"},
           {"add", "HKLM\\Software\\Trip", "/v", "Big", "/t", "REG_QWORD", "/d", "0x1122334455"},
           {"add", "HKLM\\Software\\Trip", "/v", "Bin", "/t", "REG_BINARY", "/d", "00FF10"},
           {"add", "HKLM\\Software\\Trip", "/v", "None", "/t", "REG_NONE"},
           {"add", "HKLM\\Software\\Trip", "/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%A%\\x"},
           {"add", "HKLM\\Software\\Trip\\Child\\Grandchild", "/v", "Deep", "/d", "yes"}}) {
    ExpectOk(Qmreg(add));
  }
  const fs::path file = temp_ / "trip.reg";
  ExpectOk(Qmreg({"export", "HKLM\\Software\\Trip", file.string()}));
  const std::string exported = ReadFileBytes(file);
  EXPECT_THAT(exported, StartsWith("REGEDIT4\r\n"));
  EXPECT_THAT(exported, HasSubstr("[HKEY_LOCAL_MACHINE\\Software\\Trip\\Child\\Grandchild]"));

  // The reference output is taken from the source machine before importing anything.
  const ProgramResult original = Qmreg({"query", "HKLM\\Software\\Trip", "/s"});
  ASSERT_EQ(original.exitCode, 0);
  ASSERT_THAT(original.out, HasSubstr("Grandchild\n    Deep    REG_SZ    yes\n"));

  const fs::path fresh = temp_ / "fresh";
  InitMachine(fresh);
  const ProgramResult imported =
      RunProgram(BuiltProgram("qmreg"), {"--root", fresh.string(), "import", file.string()});
  ExpectOk(imported);
  const ProgramResult copy = RunProgram(
      BuiltProgram("qmreg"), {"--root", fresh.string(), "query", "HKLM\\Software\\Trip", "/s"});
  EXPECT_EQ(copy.exitCode, 0);
  // The round trip must give exactly the same recursive listing: names, types, data and nesting.
  EXPECT_EQ(copy.out, original.out);
}

// Answering "n" keeps the old file untouched. "y" replaces it with a REGEDIT4 export, and /Y in
// uppercase replaces it without reading the "n" on stdin.
TEST_F(QmregProgram, ExportAsksBeforeReplacingAFile) {
  WriteTestMachine();
  const fs::path file = temp_.WriteFile("out.reg", "keep me");
  ExpectOk(Qmreg({"export", "HKLM\\Software\\Test\\Sub1", file.string()}, "n\n"),
           "File " + file.string() + " already exists. Overwrite (Yes/No)? \n" + kCanceled);
  EXPECT_EQ(ReadFileBytes(file), "keep me");
  ExpectOk(Qmreg({"export", "HKLM\\Software\\Test\\Sub1", file.string()}, "y\n"),
           "File " + file.string() + " already exists. Overwrite (Yes/No)? \n" + kDone);
  EXPECT_THAT(ReadFileBytes(file), StartsWith("REGEDIT4\r\n"));
  EXPECT_THAT(ReadFileBytes(file), HasSubstr("\"Inner\"=\"x\""));

  temp_.WriteFile("out.reg", "keep me");
  ExpectOk(Qmreg({"export", "HKLM\\Software\\Test\\Sub1", file.string(), "/Y"}, "n\n"));
  EXPECT_THAT(ReadFileBytes(file), StartsWith("REGEDIT4\r\n"));

  // Exporting a missing key gives kNotFound and creates no output file.
  const ProgramResult missing =
      Qmreg({"export", "HKLM\\Software\\Missing", (temp_ / "none.reg").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, kNotFound);
  EXPECT_FALSE(fs::exists(temp_ / "none.reg"));
}

TEST_F(QmregProgram, ImportReportsProblemsAndRefusesOtherFiles) {
  WriteTestMachine();
  const fs::path notRegistry = temp_.WriteFile("notes.txt", "just some notes\n");
  const ProgramResult refused = Qmreg({"import", notRegistry.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, StartsWith("ERROR: "));

  const ProgramResult missing = Qmreg({"import", (temp_ / "absent.reg").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, StartsWith("ERROR: "));

  const fs::path partly = temp_.WriteFile(
      "partly.reg",
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Imported]\r\nthis is no value line\r\n"
      "\"Good\"=\"yes\"\r\n[HKEY_PERFORMANCE_DATA\\Caf\xe9]\r\n");
  const ProgramResult imported = Qmreg({"import", partly.string()});
  // Problems in the file are warnings on stderr, with exit 0 and kDone on stdout, so ExpectOk
  // cannot be used here. The good value between them is still imported.
  EXPECT_EQ(imported.exitCode, 0);
  EXPECT_EQ(imported.out, kDone);
  EXPECT_THAT(imported.err, StartsWith("WARNING: line 4: "));
  // The key in the second warning (it cannot be created there), Windows-1252
  // in the file, prints as UTF-8.
  EXPECT_THAT(imported.err, HasSubstr("WARNING: line 6: "));
  EXPECT_THAT(imported.err, HasSubstr("Caf\xc3\xa9"));
  ExpectOk(Qmreg({"query", "HKLM\\Software\\Imported"}),
           "\nHKEY_LOCAL_MACHINE\\Software\\Imported\n    Good    REG_SZ    yes\n\n");
}

// --- the new machine as the program reads it ---

class MachineSkeleton : public test::SkeletonMachineTest {};

TEST_F(MachineSkeleton, WinsockCatalogOpensThroughTheCurrentControlSetLink) {
  os::HKEY catalog = 0;
  // The path goes through the CurrentControlSet link key, so opening it checks that the link
  // resolves.
  ASSERT_EQ(os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE,
                              "System\\CurrentControlSet\\Services\\WinSock2\\Parameters\\"
                              "Protocol_Catalog9",
                              os::KEY_READ, &catalog),
            os::ERROR_SUCCESS);
  std::uint32_t count = 0;
  ASSERT_TRUE(platform::ReadRegDword(catalog, "Num_Catalog_Entries", count));
  os::HKEY entries = 0;
  ASSERT_EQ(os::RegOpenKeyExA(catalog, "Catalog_Entries", os::KEY_READ, &entries),
            os::ERROR_SUCCESS);
  std::uint32_t listed = 0;
  std::string name;
  const std::string path = "%SystemRoot%\\system32\\mswsock.dll";
  // Every subkey of Catalog_Entries is listed until enumeration stops returning ERROR_SUCCESS, and
  // each counted entry must hold a PackedCatalogItem.
  while (os::RegEnumKeyExA(entries, listed, &name) == os::ERROR_SUCCESS) {
    ++listed;
    os::HKEY entry = 0;
    ASSERT_EQ(os::RegOpenKeyExA(entries, name, os::KEY_READ, &entry), os::ERROR_SUCCESS);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data(4096);
    // size goes in as the buffer's capacity and comes back as the data's length.
    auto size = static_cast<std::uint32_t>(data.size());
    ASSERT_EQ(os::RegQueryValueExA(entry, "PackedCatalogItem", &type, data.data(), &size),
              os::ERROR_SUCCESS)
        << name;
    EXPECT_EQ(type, os::REG_BINARY);
    // The size must cover the path plus at least one byte, which the comparison below needs, since
    // it reads the path and its terminating zero.
    ASSERT_GT(size, path.size());
    EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<long>(path.size()) + 1),
              path + '\0')
        << name;
    os::RegCloseKey(entry);
  }
  // Three entries, matching the count the key itself records.
  EXPECT_EQ(listed, 3u);
  EXPECT_EQ(count, listed);
  os::RegCloseKey(entries);
  os::RegCloseKey(catalog);

  // The same key under its own name, and the configuration root through the link.
  EXPECT_TRUE(platform::RegKeyExists(
      os::HKEY_LOCAL_MACHINE,
      "System\\ControlSet001\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\"
      "Catalog_Entries\\000000000002"));
  os::HKEY config = 0;
  // An empty subkey name opens HKEY_CURRENT_CONFIG itself.
  EXPECT_EQ(os::RegOpenKeyExA(os::HKEY_CURRENT_CONFIG, "", os::KEY_READ, &config),
            os::ERROR_SUCCESS);
  os::RegCloseKey(config);
}

TEST_F(MachineSkeleton, ProgramReadsTheWindowsDescriptionsAndFiles) {
  struct Case {
    os::HKEY Root;
    const char* Key;
    const char* Value;
    std::string Expected;
  };
  // Each case opens a key under a predefined root and reads one value as text. An empty value name
  // reads the key's default.
  const std::vector<Case> cases{
      {os::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion",
       "5.1"},
      {os::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CSDVersion",
       "Service Pack 2"},
      {os::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
       "C:\\Program Files"},
      {os::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Internet Explorer", "Version",
       "6.0.2900.2180"},
      {os::HKEY_CLASSES_ROOT, "http\\shell\\open\\command", "",
       "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" -nohome"},
      {os::HKEY_USERS,
       "S-1-5-21-0-0-0-1000\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
       "Shell Folders",
       "Personal", "C:\\Documents and Settings\\User\\My Documents"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.Key) + " " + test.Value);
    os::HKEY key = 0;
    ASSERT_EQ(os::RegOpenKeyExA(test.Root, test.Key, os::KEY_READ, &key), os::ERROR_SUCCESS);
    std::string text;
    EXPECT_TRUE(platform::ReadRegValueText(key, test.Value, false, text));
    EXPECT_EQ(text, test.Expected);
    os::RegCloseKey(key);
  }

  os::HKEY main = 0;
  ASSERT_EQ(os::RegOpenKeyExA(os::HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Main",
                              os::KEY_READ, &main),
            os::ERROR_SUCCESS);
  std::string startPage;
  EXPECT_TRUE(platform::ReadRegValueText(main, "Start Page", true, startPage));
  EXPECT_THAT(startPage, StartsWith("http://"));
  os::RegCloseKey(main);

  // root_ here is the skeleton fixture's machine folder; the hosts file has to exist as a regular
  // file.
  EXPECT_TRUE(fs::is_regular_file(root_ / "drive_c/windows/system32/drivers/etc/hosts"));
}

}  // namespace
}  // namespace qm::test

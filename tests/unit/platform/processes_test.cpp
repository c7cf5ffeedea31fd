/*
 * Tests the Linux side of a Win32-style process layer. It covers parsing /proc stat, maps and
 * command-line texts, and turning a host process's facts into a Windows image path and module
 * list. It also covers the live calls on real child processes. The parser tests feed literal
 * texts, while the image tests feed ProcessFacts built from files made under the machine root and
 * a fake Wine tree. The live tests copy /bin/sleep or the built map_probe helper under drive C,
 * run them through ChildProcess and open them with OpenProcess. They check rights per handle, the
 * fate of ended processes, TerminateProcess's grace period, priority classes as nice values, and
 * toolhelp snapshots.
 */
#include "platform/os/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine_root_fixture.h"
#include "platform/base/code_page.h"
#include "platform/host/windows_paths.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/proc_reader.h"
#include "platform/os/linux/process_images.h"
#include "platform/os/linux/process_object.h"
#include "platform/os/security.h"
#include "platform/os/win32_errors.h"
#include "support/child_process.h"
#include "support/run_program.h"

extern char** environ;

namespace qm::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

// ---- /proc texts -------------------------------------------------------------

// A stat line with the given name; the fields after it are those of a
// sleeping process with parent 1, flags `flags`, nice `nice` and 3 threads.
std::string StatLine(std::string_view name, unsigned long flags = 0x400000, int nice = 0) {
  // After the name come state, parent, process group, session, terminal and terminal group, then
  // the flags. Counts and times follow up to the priority 20, then the nice value and the thread
  // count 3. That makes the flags the ninth field, nice the nineteenth and the thread count the
  // twentieth.
  return "4242 (" + std::string(name) + ") S 1 4242 4242 0 -1 " + std::to_string(flags) +
         " 10 0 0 0 1 2 0 0 20 " + std::to_string(nice) + " 3 0 12345 1000 100\n";
}

TEST(ProcReaderTest, ParsesStatLinesWhoseNameHoldsBlanksAndParentheses) {
  struct Case {
    std::string text;
    uint32_t threads;
    int nice;
    bool kernelThread;
  };
  // Every case must give parent 1, so the parser has to end the name at the last ')' in the line.
  // Cutting at the first ')' would read "a b) S 99 (c" as a name "a b" with parent 99. The kworker
  // case differs from the others only in its flags, which alone must set KernelThread.
  const Case cases[] = {
      {StatLine("sleep"), 3, 0, false},
      {StatLine("a b) S 99 (c"), 3, 0, false},  // looks like fields inside the name
      {StatLine(") ) )"), 3, 0, false},
      {StatLine(""), 3, 0, false},
      {StatLine("kworker/0:1", 0x00208040), 3, 0, true},
      {StatLine("nice", 0, -20), 3, -20, false},
      {StatLine("nice", 0, 19), 3, 19, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ProcStat> stat = ParseProcStat(c.text);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->ParentId, 1);
    EXPECT_EQ(stat->State, 'S');
    EXPECT_EQ(stat->Threads, c.threads);
    EXPECT_EQ(stat->Nice, c.nice);
    EXPECT_EQ(stat->KernelThread, c.kernelThread);
  }
}

TEST(ProcReaderTest, RefusesWhatIsNoStatLine) {
  const std::string line = StatLine("x");
  // The cut case ends the line right before the thread count, which the parser needs. The last
  // case has its only ')' before the '(', so no name can be found.
  const std::string cases[] = {
      "",
      "4242 sleep S 1",                                          // no parentheses
      "4242 (sleep) S 1 2 3",                                    // too few fields
      line.substr(0, line.find(" 3 0 12345")),                   // ends before the thread count
      "4242 (x) S one 4242 4242 0 -1 0 0 0 0 0 1 2 0 0 20 0 3",  // parent not a number
      "4242 (x) SS 1 4242 4242 0 -1 0 0 0 0 0 1 2 0 0 20 0 3",   // state of two letters
      ") 4242 (x S 1 4242 4242 0 -1 0 0 0 0 0 1 2 0 0 20 0 3",   // ')' before '('
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseProcStat(text).has_value());
  }
}

TEST(ProcReaderTest, KeepsOnlyMappingsOfExistingFiles) {
  struct Case {
    std::string line;
    std::optional<MappedFile> file;
  };
  // Only lines naming a file that still exists are kept, and Start is the low end of the hex
  // range, so 00400000 gives 0x400000. The path is everything after the inode field, blanks and a
  // trailing blank included, with the kernel's "\012" escape turned back into a newline. Bracketed
  // names, lines without a path, paths ending " (deleted)", a bracketed field before a path, and
  // malformed address, range or inode fields are refused.
  const Case cases[] = {
      {"7f1c2a000000-7f1c2a022000 r--p 00000000 08:01 1234                       "
       "/usr/lib/x86_64-linux-gnu/libc.so.6",
       MappedFile{0x7f1c2a000000, "/usr/lib/x86_64-linux-gnu/libc.so.6"}},
      {"00400000-00401000 r-xp 00000000 fd:00 77 /tmp/Program Files/my app.exe",
       MappedFile{0x400000, "/tmp/Program Files/my app.exe"}},
      {"00400000-00401000 r-xp 00000000 fd:00 77 /tmp/two\\012lines.dll",
       MappedFile{0x400000, "/tmp/two\nlines.dll"}},
      {"00400000-00401000 r-xp 00000000 fd:00 77 /tmp/trailing blank ",
       MappedFile{0x400000, "/tmp/trailing blank "}},
      {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]",
       std::nullopt},
      {"55d0c2a4e000-55d0c2a6f000 rw-p 00000000 00:00 0                          [heap]",
       std::nullopt},
      {"7f1c2a000000-7f1c2a022000 rw-p 00000000 00:00 0 ", std::nullopt},  // anonymous
      {"7f1c2a000000-7f1c2a022000 rw-p 00000000 00:00 0", std::nullopt},
      {"7f1c2a000000-7f1c2a022000 rw-s 00000000 00:01 2049 /memfd:buffer (deleted)", std::nullopt},
      {"7f1c2a000000-7f1c2a022000 r--p 00000000 08:01 1234 /tmp/gone.dll (deleted)", std::nullopt},
      {"7f1c2a000000-7f1c2a022000 r--p 00000000 08:01 1234 [anon:x] /not/a/path", std::nullopt},
      {"zz-7f1c2a022000 r--p 00000000 08:01 1234 /tmp/x.dll", std::nullopt},
      {"7f1c2a000000 r--p 00000000 08:01 1234 /tmp/x.dll", std::nullopt},  // no range
      {"7f1c2a000000-7f1c2a022000 r--p 00000000 08:01 x /tmp/x.dll", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<MappedFile> file = ParseMapsLine(c.line);
    // Presence is asserted first, so the field checks below never read an empty optional.
    ASSERT_EQ(file.has_value(), c.file.has_value());
    if (!file) continue;
    EXPECT_EQ(file->Start, c.file->Start);
    EXPECT_EQ(file->Path, c.file->Path);
  }
}

TEST(ProcReaderTest, SplitsCommandLinesAtNulCharacters) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // The literals are split after each \0, so the digits of "60" are not read into an octal escape
  // "\060". A trailing NUL ends a word without adding an empty one, and two NULs in a row give an
  // empty word. Text with no NUL at all is one word.
  const Case cases[] = {
      {"sleep\0"s
       "60\0"s,
       {"sleep", "60"}},
      {"C:\\Program Files\\a.exe\0"s
       "x\0"s,
       {"C:\\Program Files\\a.exe", "x"}},
      {"a\0\0b"s, {"a", "", "b"}},
      {"title set by the program"s, {"title set by the program"}},
      {""s, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitNulWords(c.text), c.words);
  }
}

// ---- Image and modules from the host's facts ------------------------------------

struct ExpectedModule {
  // Holds the base and the Windows path of one module, the two things the image tests compare.
  HMODULE base;
  std::u16string path;
  // The defaulted equality lets EXPECT_EQ compare whole vectors of these.
  friend bool operator==(const ExpectedModule&, const ExpectedModule&) = default;
};

// Keeps each record's base and Windows path in the image's order, so the expected lists check the
// order too.
std::vector<ExpectedModule> ModulesOf(const ProcessImage& image) {
  std::vector<ExpectedModule> modules;
  for (const ModuleRecord& record : image.Modules)
    modules.push_back({record.Base, record.WindowsPath});
  return modules;
}

// gtest finds this PrintTo by argument-dependent lookup and uses it to print a failing module as
// its hexadecimal base and its UTF-8 path.
void PrintTo(const ExpectedModule& module, std::ostream* out) {
  *out << std::hex << module.base << " " << platform::WideToUtf8(module.path);
}

// Mapped files are program images ("MZ") unless made as data files.
class ProcessImageTest : public test::MachineRootFixture {
 protected:
  // InRoot and RootData make files under the machine root, which the image tests expect on drive
  // C. InWine and WineData make them under a wine folder of the temporary folder, outside any
  // drive.
  std::string InRoot(std::string_view relative) const { return Made(root_ / relative, "MZ"); }
  std::string InWine(std::string_view relative) const {
    return Made(temp_.Path() / "wine" / relative, "MZ");
  }
  std::string WineData(std::string_view relative) const {
    return Made(temp_.Path() / "wine" / relative, "data");
  }
  std::string RootData(std::string_view relative) const { return Made(root_ / relative, "data"); }

 private:
  // Creates the parent folders and writes the content only when the file is absent. Naming the
  // same file twice in one case therefore gives one file with its first content and the same path
  // string.
  static std::string Made(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    if (!fs::exists(path)) std::ofstream(path) << content;
    return path.string();
  }
};

TEST_F(ProcessImageTest, DescribesOrdinaryAndWineProcesses) {
  const std::string badExe = InRoot("drive_c/windows/bad.exe");
  const std::string hook = InRoot("drive_c/x/a.dll");
  const std::string libc = "/usr/lib/x86_64-linux-gnu/libc.so.6";  // on no drive here
  // Files under the wine folder stand in for Wine's own tree. Its x86_64-windows and i386-windows
  // libraries are expected as C:\windows\system32 modules; its x86_64-unix library and the loader
  // are expected not at all.
  const std::string preloader = InWine("bin/wine64-preloader");
  const std::string kernel32 = InWine("lib/wine/x86_64-windows/kernel32.dll");
  struct Case {
    const char* name;
    ProcessFacts facts;
    std::u16string image;
    std::vector<ExpectedModule> modules;
  };
  // In the ordinary case the image is the host executable's Windows path, and the command line is
  // not used. Each file is listed once at its first base (bad.exe at 0x1000, a.dll at 0x2000), so
  // the mappings at 0x3000 and 0x5000 drop out. libc, which lies on no drive, and the data file
  // drop out too.
  const Case cases[] = {
      {"ordinary program",
       {badExe,
        {{0x1000, badExe},
         {0x2000, hook},
         {0x3000, badExe},
         {0x4000, libc},
         {0x5000, hook},
         {0x6000, InRoot("drive_c/x/B.dll")},
         {0x6800, RootData("drive_c/x/table.nls")}},  // data, no module
        {"sleep"}},
       u"C:\\windows\\bad.exe",
       {{0x1000, u"C:\\windows\\bad.exe"}, {0x2000, u"C:\\x\\a.dll"}, {0x6000, u"C:\\x\\B.dll"}}},
      {"Wine program mapped from the drive",
       {preloader,
        {{0x100, preloader},
         {0x400000, InRoot("drive_c/Program Files/App/APP.EXE")},
         {0x500000, kernel32},
         {0x580000, InWine("lib/wine/x86_64-unix/ntdll.so")},
         {0x590000, WineData("share/wine/nls/l_intl.nls")},  // data, no module
         {0x600000, libc},
         {0x700000, InRoot("drive_c/App/hook.dll")},
         {0x780000, InRoot("drive_c/wine/own.dll")},  // a "wine" folder inside the machine
         {0x800000, InWine("lib/wine/x86_64-windows/notepad.exe")},
         {0x900000, InWine("lib/wine/i386-windows/kernel32.dll")}},  // same Windows path
        {"C:\\other.exe"}},
       u"C:\\Program Files\\App\\APP.EXE",
       {{0x400000, u"C:\\Program Files\\App\\APP.EXE"},
        {0x500000, u"C:\\windows\\system32\\kernel32.dll"},
        {0x700000, u"C:\\App\\hook.dll"},
        {0x780000, u"C:\\wine\\own.dll"},
        {0x800000, u"C:\\windows\\system32\\notepad.exe"}}},
      {"Wine program named by its command line",
       {InWine("bin/wine64"),
        {{0x100, InWine("bin/wine64")}, {0x200, InWine("lib/wine/x86_64-windows/ntdll.dll")}},
        {"C:/windows/notepad.exe", "file.txt"}},
       u"C:\\windows\\notepad.exe",
       {{0x100, u"C:\\windows\\notepad.exe"}, {0x200, u"C:\\windows\\system32\\ntdll.dll"}}},
  };
  // In the second case the preloader is the executable, so the image is the first program mapped
  // from drive C, APP.EXE at 0x400000; the command line "C:\other.exe" is ignored. own.dll sits in
  // a folder named wine inside the machine and stays an ordinary module. The i386 kernel32 repeats
  // the x86_64 one's Windows path, so only the one at 0x500000 is listed. In the third case no
  // program is mapped, so the first command-line word names the image, with its slashes turned
  // into backslashes, at the loader's base 0x100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsPathCache paths;
    const ProcessImage image = DescribeProcess(c.facts, paths);
    EXPECT_EQ(platform::WideToUtf8(image.ImagePath), platform::WideToUtf8(c.image));
    EXPECT_EQ(ModulesOf(image), c.modules);
  }
}

TEST_F(ProcessImageTest, WineLoaderWithoutProgramIsItsOwnImage) {
  const std::string loader = InWine("bin/wine");
  // The loader is the executable and its only mapping, and the command line's first word is a host
  // path, so the image can only be the loader itself.
  const ProcessFacts facts{loader, {{0x100, loader}}, {"/usr/bin/wine", "x"}};
  {
    WindowsPathCache paths;
    EXPECT_EQ(DescribeProcess(facts, paths).ImagePath, u"");  // no drive holds the loader
  }
  // Once Z: maps the host root, the loader has a Windows path, and the image takes that path with
  // the loader's base.
  AddDrive('z', "/");
  WindowsPathCache paths;
  const ProcessImage image = DescribeProcess(facts, paths);
  EXPECT_EQ(image.ImagePath, HostPathToWindows(loader));
  EXPECT_TRUE(image.ImagePath.starts_with(u"Z:\\")) << platform::WideToUtf8(image.ImagePath);
  EXPECT_EQ(image.ImageBase, 0x100u);
}

// ---- Live processes ------------------------------------------------------------

// A handle closed however the test ends.
class ProcessHandle {
 public:
  explicit ProcessHandle(HANDLE handle) : handle_(handle) {}
  ~ProcessHandle() {
    // Both 0 and INVALID_HANDLE_VALUE mean no handle, so failed opens and failed snapshots are
    // never closed; copying is deleted so each handle is closed once.
    if (handle_ != 0 && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0 && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

class ProcessTest : public test::MachineRootFixture {
 protected:
  // Drive Z: maps the host root, so every host file, such as this test program or a Wine loader
  // copy, has a Windows path; files under root_ are still expected on drive C.
  ProcessTest() { AddDrive('z', "/"); }

  // Copies a program to a path below the test's folder, runnable.
  fs::path CopyProgram(const fs::path& from, const fs::path& to) const {
    fs::create_directories(to.parent_path());
    // Overwriting lets a copy replace a file already there, and adding the owner's rights makes
    // the copy runnable whatever the source's mode was.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
    return to;
  }
  fs::path Probe(std::string_view relative) const {
    // Copies the built map_probe helper to the given place, so the same program runs under
    // whatever Windows path a test needs.
    return CopyProgram(test::BuiltProgram("map_probe"), temp_.Path() / relative);
  }
  fs::path SmallFile(std::string_view relative) const {
    // The bytes start with "MZ", which the image tests use to mark program images rather than data
    // files.
    return temp_.WriteFile(relative, "MZ module bytes");
  }

  // Lists the module bases, then asks for each one's file name. A failing step is recorded, but
  // its path, possibly empty, is still added, so the list keeps one entry per base.
  static std::vector<std::u16string> ModulePaths(HANDLE process) {
    std::vector<HMODULE> modules;
    EXPECT_TRUE(EnumProcessModules(process, modules)) << GetLastError();
    std::vector<std::u16string> paths;
    for (const HMODULE module : modules) {
      std::u16string path;
      EXPECT_TRUE(GetModuleFileNameExW(process, module, path)) << GetLastError();
      paths.push_back(path);
    }
    return paths;
  }
  static std::string ImagePath(HANDLE process) {
    std::u16string path;
    // Module 0 asks for the process's image rather than for a loaded module.
    EXPECT_TRUE(GetModuleFileNameExW(process, 0, path)) << GetLastError();
    return platform::WideToUtf8(path);
  }
  static long Count(const std::vector<std::u16string>& paths, std::u16string_view path) {
    return std::count(paths.begin(), paths.end(), path);
  }
};

// Module listing needs both rights together; the rights test shows PROCESS_QUERY_INFORMATION alone
// is refused.
constexpr uint32_t kQuery = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

TEST_F(ProcessTest, FindsARunningProgramByItsWindowsPath) {
  // /bin/sleep copied under drive C runs as C:\windows\bad.exe, and "60" keeps it alive for the
  // length of the test.
  const fs::path bad = CopyProgram("/bin/sleep", root_ / "drive_c/windows/bad.exe");
  ChildProcess child(bad, {"60"});
  ASSERT_GT(child.Pid(), 0);

  std::vector<uint32_t> ids;
  ASSERT_TRUE(EnumProcesses(ids));
  // EnumProcesses must give the ids in ascending order, which the binary searches below rely on.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), child.Id()));
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), GetCurrentProcessId()));

  const ProcessHandle process(OpenProcess(kQuery, child.Id()));
  ASSERT_TRUE(process) << GetLastError();
  EXPECT_EQ(GetProcessId(process.Get()), child.Id());
  EXPECT_EQ(ImagePath(process.Get()), "C:\\windows\\bad.exe");
  std::string ansi;
  EXPECT_TRUE(GetModuleFileNameExA(process.Get(), 0, ansi));
  EXPECT_EQ(ansi, "C:\\windows\\bad.exe");
  const std::vector<std::u16string> modules = ModulePaths(process.Get());
  ASSERT_FALSE(modules.empty());
  // The image heads the module list and appears in it only once.
  EXPECT_EQ(modules.front(), u"C:\\windows\\bad.exe");
  EXPECT_EQ(Count(modules, u"C:\\windows\\bad.exe"), 1);
}

TEST_F(ProcessTest, ListsMappedFilesAsModulesOnce) {
  const fs::path hook = SmallFile("root/drive_c/x/badhook.dll");
  const fs::path blank = SmallFile("root/drive_c/Program Files/with blank.dll");
  const fs::path doomed = SmallFile("root/drive_c/x/doomed.dll");
  // hook is mapped twice, which shows that a file mapped at two places counts once. The blank in
  // "Program Files" checks paths that hold blanks.
  ChildProcess child(Probe("root/drive_c/tools/probe.exe"),
                     {"--map", hook, "--map", blank, "--map", hook, "--map", doomed});
  ASSERT_TRUE(child.WaitReady());
  // A file deleted while mapped is no module any more.
  fs::remove(doomed);

  // After the removal the child's mapping of doomed.dll ends in " (deleted)", which the maps
  // parser refuses, so the file counts zero times.
  const ProcessHandle process(OpenProcess(kQuery, child.Id()));
  ASSERT_TRUE(process) << GetLastError();
  std::vector<HMODULE> bases;
  ASSERT_TRUE(EnumProcessModules(process.Get(), bases));
  const std::vector<std::u16string> modules = ModulePaths(process.Get());
  EXPECT_EQ(modules.front(), u"C:\\tools\\probe.exe");
  EXPECT_EQ(Count(modules, u"C:\\x\\badhook.dll"), 1);
  EXPECT_EQ(Count(modules, u"C:\\Program Files\\with blank.dll"), 1);
  EXPECT_EQ(Count(modules, u"C:\\x\\doomed.dll"), 0);
  // Modules after the image come in address order.
  EXPECT_TRUE(std::is_sorted(bases.begin() + 1, bases.end()));

  std::u16string path;
  // 12345 is no module base of the child, so the lookup fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(GetModuleFileNameExW(process.Get(), 12345, path));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, SeesWineProgramsAsTheirWindowsImages) {
  const fs::path app = SmallFile("root/drive_c/Program Files/App/app.exe");
  const fs::path kernel32 = SmallFile("wine/lib/wine/x86_64-windows/kernel32.dll");
  const fs::path ntdll = SmallFile("wine/lib/wine/x86_64-unix/ntdll.so");
  // The probe copied as wine/bin/wine64 plays Wine's loader. app.exe on drive C is the mapped
  // program, while kernel32.dll and ntdll.so stand in for Wine's Windows and host libraries.
  const fs::path loader = Probe("wine/bin/wine64");

  ChildProcess mapped(loader, {"--map", app, "--map", kernel32, "--map", ntdll});
  ASSERT_TRUE(mapped.WaitReady());
  const ProcessHandle process(OpenProcess(kQuery, mapped.Id()));
  ASSERT_TRUE(process) << GetLastError();
  const std::vector<std::u16string> modules = ModulePaths(process.Get());
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(modules.front(), u"C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(Count(modules, u"C:\\windows\\system32\\kernel32.dll"), 1);
  // No module may be a host library or the loader itself.
  for (const std::u16string& module : modules) {
    SCOPED_TRACE(platform::WideToUtf8(module));
    EXPECT_FALSE(module.ends_with(u".so")) << "a host library";
    EXPECT_EQ(module.find(u".so."), std::u16string::npos) << "a host library";
    EXPECT_NE(module, HostPathToWindows(loader)) << "the loader";
  }

  // Without a mapped program, Wine's command line names the image.
  ChildProcess named(loader, {"--map", kernel32}, "C:\\windows\\notepad.exe");
  // This child maps no program from a drive, so its image comes from its command line, as in the
  // descriptive test's third case.
  ASSERT_TRUE(named.WaitReady());
  const ProcessHandle second(OpenProcess(kQuery, named.Id()));
  ASSERT_TRUE(second) << GetLastError();
  EXPECT_EQ(ImagePath(second.Get()), "C:\\windows\\notepad.exe");
}

// Switches the process's debug privilege, as the forceful end does.
void SetDebugPrivilegeForTest(bool enable) {
  // The empty system name looks the privilege up on this machine, and the last check reads the
  // state back through IsDebugPrivilegeEnabled. A failed ASSERT here returns only from this
  // helper, and the calling test goes on.
  HANDLE token = 0;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  Luid debug;
  ASSERT_TRUE(LookupPrivilegeValueA("", "SeDebugPrivilege", &debug));
  EXPECT_TRUE(AdjustTokenPrivilege(token, debug, enable ? SE_PRIVILEGE_ENABLED : 0));
  CloseHandle(token);
  ASSERT_EQ(IsDebugPrivilegeEnabled(), enable);
}

TEST_F(ProcessTest, EndsProcessesNormallyOrForcefully) {
  const fs::path probe = Probe("root/drive_c/probe.exe");

  ChildProcess polite(probe, {});
  ASSERT_TRUE(polite.WaitReady());
  {
    const ProcessHandle process(OpenProcess(PROCESS_TERMINATE, polite.Id()));
    ASSERT_TRUE(process) << GetLastError();
    ASSERT_TRUE(TerminateProcess(process.Get(), 3));
    // FindProcess gives the process object behind the handle, which keeps the code 3 passed to
    // TerminateProcess even though the host sees the child end by a signal.
    EXPECT_EQ(FindProcess(process.Get())->TerminationCode(), 3u);
  }
  // WaitEnd gives the raw wait status, which is why it is checked with WIFSIGNALED and WTERMSIG.
  const std::optional<int> politeEnd = polite.WaitEnd(10s);
  ASSERT_TRUE(politeEnd.has_value());
  EXPECT_TRUE(WIFSIGNALED(*politeEnd) && WTERMSIG(*politeEnd) == SIGTERM);

  // A program that ignores the request to stop is killed after a grace
  // period: a normal end that succeeds has ended the program.
  ChildProcess stubborn(probe, {"--ignore-term"});
  ASSERT_TRUE(stubborn.WaitReady());
  {
    const ProcessHandle process(OpenProcess(PROCESS_TERMINATE, stubborn.Id()));
    ASSERT_TRUE(process) << GetLastError();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(TerminateProcess(process.Get(), 1));
    // The call returns only after a grace period of at least one second, and its success means the
    // program has ended.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << "no grace to stop";
  }
  const std::optional<int> stubbornEnd = stubborn.WaitEnd(10s);
  ASSERT_TRUE(stubbornEnd.has_value());
  EXPECT_TRUE(WIFSIGNALED(*stubbornEnd) && WTERMSIG(*stubbornEnd) == SIGKILL);

  // With the debug privilege the end is forceful at once.
  ChildProcess forced(probe, {"--ignore-term"});
  ASSERT_TRUE(forced.WaitReady());
  const ProcessHandle process(OpenProcess(PROCESS_TERMINATE, forced.Id()));
  ASSERT_TRUE(process) << GetLastError();
  // The privilege is switched on just around the call and off right after, so the rest of the test
  // and later tests run without it.
  SetDebugPrivilegeForTest(true);
  const auto started = std::chrono::steady_clock::now();
  const bool ended = TerminateProcess(process.Get(), 1);
  const auto took = std::chrono::steady_clock::now() - started;
  SetDebugPrivilegeForTest(false);
  EXPECT_TRUE(ended);
  EXPECT_LT(took, 1s) << "a forceful end gives no grace";
  const std::optional<int> forcedEnd = forced.WaitEnd(10s);
  ASSERT_TRUE(forcedEnd.has_value());
  EXPECT_TRUE(WIFSIGNALED(*forcedEnd) && WTERMSIG(*forcedEnd) == SIGKILL);

  // Ended (and reaped): its handle can end it no more.
  SetLastError(0);
  // The error is ERROR_ACCESS_DENIED, the same one a handle without the terminate right gets.
  EXPECT_FALSE(TerminateProcess(process.Get(), 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ProcessTest, ProcessesThatEndedAreGone) {
  ChildProcess child(Probe("root/drive_c/probe.exe"), {});
  ASSERT_TRUE(child.WaitReady());
  // The handle takes every right before the kill, so the failures below come from the end of the
  // process, not from missing rights.
  const ProcessHandle early(OpenProcess(PROCESS_ALL_ACCESS, child.Id()));
  ASSERT_TRUE(early) << GetLastError();
  ASSERT_EQ(kill(child.Pid(), SIGKILL), 0);
  // Ended but not reaped yet, then reaped: both count as gone.
  while (!FindProcess(early.Get())->HasEnded()) std::this_thread::sleep_for(5ms);
  // The first round sees the process ended but not yet reaped, the second sees it after Reap.
  // Polling HasEnded every 5 ms beforehand waits for the kill to take effect.
  for (const bool reaped : {false, true}) {
    SCOPED_TRACE(reaped ? "reaped" : "not reaped");
    if (reaped) child.Reap();
    for (const uint32_t access : {PROCESS_TERMINATE, kQuery, SYNCHRONIZE}) {
      SetLastError(0);
      EXPECT_EQ(OpenProcess(access, child.Id()), 0u);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(early.Get(), 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    std::vector<HMODULE> modules;
    EXPECT_FALSE(EnumProcessModules(early.Get(), modules));
    // Listing the modules of an ended process fails with ERROR_PARTIAL_COPY, not the
    // ERROR_ACCESS_DENIED that a missing right gives.
    EXPECT_EQ(GetLastError(), ERROR_PARTIAL_COPY);
  }

  // No process can have these ids: 0, 2147483648 (one more than INT_MAX and so beyond any pid_t)
  // and 0xFFFFFFFF.
  for (const uint32_t id : {0u, static_cast<uint32_t>(INT_MAX) + 1, 0xFFFFFFFFu}) {
    SetLastError(0);
    EXPECT_EQ(OpenProcess(kQuery, id), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(ProcessTest, HandlesAllowOnlyTheRightsAskedFor) {
  ChildProcess child(Probe("root/drive_c/probe.exe"), {});
  ASSERT_TRUE(child.WaitReady());
  struct Case {
    uint32_t access;
    bool canList;
    bool canEnd;
    bool canSetPriority;
  };
  // Each case opens a fresh handle with just one set of rights. No case holds PROCESS_TERMINATE,
  // so every case tries TerminateProcess and must fail.
  const Case cases[] = {
      {SYNCHRONIZE, false, false, false},
      {PROCESS_QUERY_INFORMATION, false, false, false},  // modules need both rights
      {kQuery, true, false, false},
      {PROCESS_SET_INFORMATION, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    const ProcessHandle process(OpenProcess(c.access, child.Id()));
    ASSERT_TRUE(process) << GetLastError();
    std::vector<HMODULE> modules;
    SetLastError(0);
    EXPECT_EQ(EnumProcessModules(process.Get(), modules), c.canList);
    if (!c.canList) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    SetLastError(0);
    // PROCESS_SET_INFORMATION alone lets the priority be lowered to below normal, which needs no
    // host permission.
    EXPECT_EQ(SetPriorityClass(process.Get(), BELOW_NORMAL_PRIORITY_CLASS), c.canSetPriority);
    if (!c.canSetPriority) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    if (!c.canEnd) {
      SetLastError(0);
      EXPECT_FALSE(TerminateProcess(process.Get(), 1));
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
  }
  // A wait of 0 ms finding no end status shows that the child still runs after all these attempts.
  EXPECT_FALSE(child.WaitEnd(0ms).has_value()) << "no handle without the right may end it";

  // Both handle 0 and a value that no open returned are refused with ERROR_INVALID_HANDLE.
  for (const HANDLE bogus : {HANDLE{0}, HANDLE{0x12344}}) {
    std::u16string path;
    SetLastError(0);
    EXPECT_FALSE(GetModuleFileNameExW(bogus, 0, path));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(ProcessTest, ProcessesWeMayNotSignalAreDenied) {
  // A user that may signal the first process, as root may or as its owner may, cannot show the
  // denial, so the test is skipped there.
  if (geteuid() == 0) GTEST_SKIP() << "root may signal every process";
  struct stat init {};
  ASSERT_EQ(stat("/proc/1", &init), 0);
  if (init.st_uid == geteuid()) GTEST_SKIP() << "the first process is our own user's here";
  // Only the permission test of signal 0 reaches it; nothing is sent.
  for (const uint32_t access : {PROCESS_TERMINATE, PROCESS_SET_INFORMATION, kQuery}) {
    SetLastError(0);
    EXPECT_EQ(OpenProcess(access, 1), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // SYNCHRONIZE alone needs no signal permission, so this open succeeds.
  const ProcessHandle waitOnly(OpenProcess(SYNCHRONIZE, 1));
  EXPECT_TRUE(waitOnly);
}

// On Linux, getpriority with PRIO_PROCESS and a thread id gives that thread's own nice value.
// errno is cleared first because -1 is also a valid result.
int NiceOfThread(pid_t thread) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

TEST_F(ProcessTest, IdlePriorityLowersEveryThread) {
  // --threads 3 plus the main thread gives the four tasks counted below.
  ChildProcess child(Probe("root/drive_c/probe.exe"), {"--threads", "3"});
  ASSERT_TRUE(child.WaitReady());
  const ProcessHandle process(
      OpenProcess(PROCESS_SET_INFORMATION | PROCESS_QUERY_INFORMATION, child.Id()));
  ASSERT_TRUE(process) << GetLastError();
  EXPECT_EQ(GetPriorityClass(process.Get()), NORMAL_PRIORITY_CLASS);

  // Idle priority must set nice 19 on every task under /proc/<pid>/task, not only on the main
  // thread.
  ASSERT_TRUE(SetPriorityClass(process.Get(), IDLE_PRIORITY_CLASS)) << GetLastError();
  EXPECT_EQ(GetPriorityClass(process.Get()), IDLE_PRIORITY_CLASS);
  std::vector<pid_t> threads;
  for (const auto& entry :
       fs::directory_iterator(fs::path("/proc") / std::to_string(child.Pid()) / "task")) {
    threads.push_back(std::stoi(entry.path().filename().string()));
  }
  ASSERT_EQ(threads.size(), 4u);
  for (const pid_t thread : threads) EXPECT_EQ(NiceOfThread(thread), 19) << thread;

  SetLastError(0);
  // 0x1234 is no priority class, so the call fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SetPriorityClass(process.Get(), 0x1234));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Raising a priority needs the host's permission.
  SetLastError(0);
  // HIGH_PRIORITY_CLASS maps to nice -10, which root may set on every thread; without that
  // permission the raise is refused.
  const bool raised = SetPriorityClass(process.Get(), HIGH_PRIORITY_CLASS);
  if (geteuid() == 0) {
    EXPECT_TRUE(raised);
    for (const pid_t thread : threads) EXPECT_EQ(NiceOfThread(thread), -10) << thread;
  } else {
    EXPECT_FALSE(raised);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
}

TEST_F(ProcessTest, PriorityClassIsTheNearestToTheNiceValue) {
  ChildProcess child(Probe("root/drive_c/probe.exe"), {});
  ASSERT_TRUE(child.WaitReady());
  const ProcessHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, child.Id()));
  ASSERT_TRUE(process) << GetLastError();
  // Rising nice values: lowering a priority needs no permission.
  struct Case {
    int nice;
    uint32_t priorityClass;
  };
  // The cases run from nice 2 up to 19, so each step only lowers the priority. Nice 5 lies halfway
  // and still maps to normal. The class changes between 5 and 6 and again between 14 and 15.
  const Case cases[] = {
      {2, NORMAL_PRIORITY_CLASS},
      {5, NORMAL_PRIORITY_CLASS},  // halfway: the class nearer normal
      {6, BELOW_NORMAL_PRIORITY_CLASS},
      {14, BELOW_NORMAL_PRIORITY_CLASS},
      {15, IDLE_PRIORITY_CLASS},
      {19, IDLE_PRIORITY_CLASS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nice);
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(child.Pid()), c.nice), 0);
    EXPECT_EQ(GetPriorityClass(process.Get()), c.priorityClass);
  }
}

TEST_F(ProcessTest, SnapshotsListProcessesAndModules) {
  const fs::path hook = SmallFile("root/drive_c/x/badhook.dll");
  const fs::path bad = Probe("root/drive_c/windows/bad.exe");
  // --threads 2 plus the main thread gives the 3 threads expected in the child's snapshot entry.
  ChildProcess child(bad, {"--map", hook, "--threads", "2"});
  ASSERT_TRUE(child.WaitReady());

  const ProcessHandle processes(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  ASSERT_TRUE(processes) << GetLastError();
  std::optional<ProcessEntry32> found;
  int count = 0;
  ProcessEntry32 entry;
  // The loop counts every process in the snapshot and keeps the child's entry. It ends when
  // Process32Next fails with ERROR_NO_MORE_FILES, and a further call keeps failing.
  for (bool more = Process32First(processes.Get(), entry); more;
       more = Process32Next(processes.Get(), entry)) {
    ++count;
    if (entry.ProcessId == child.Id()) found = entry;
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_FALSE(Process32Next(processes.Get(), entry));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ExeFile, "C:\\windows\\bad.exe");
  // The parent is this test process, since it started the child.
  EXPECT_EQ(found->ParentProcessId, GetCurrentProcessId());
  EXPECT_EQ(found->Threads, 3u);
  // First rewinds the walk.
  ASSERT_TRUE(Process32First(processes.Get(), entry));
  // Counting from 1 for the entry that First returned must match the first walk, so a second walk
  // sees the same processes.
  int again = 1;
  while (Process32Next(processes.Get(), entry)) ++again;
  EXPECT_EQ(again, count);
  ModuleEntry32 module;
  EXPECT_FALSE(Module32First(processes.Get(), module)) << "no modules were asked for";
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);

  // A module snapshot names one process; its first entry is the image, with ModuleName the bare
  // file name.
  const ProcessHandle modules(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, child.Id()));
  ASSERT_TRUE(modules) << GetLastError();
  ASSERT_TRUE(Module32First(modules.Get(), module));
  EXPECT_EQ(module.ProcessId, child.Id());
  EXPECT_EQ(module.ExePath, "C:\\windows\\bad.exe");
  EXPECT_EQ(module.ModuleName, "bad.exe");
  bool sawHook = false;
  while (Module32Next(modules.Get(), module)) {
    if (module.ExePath == "C:\\x\\badhook.dll") {
      sawHook = true;
      EXPECT_EQ(module.ModuleName, "badhook.dll");
      EXPECT_NE(module.Module, 0u);
    }
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(sawHook);

  // Walking a handle of another kind.
  const ProcessHandle process(OpenProcess(kQuery, child.Id()));
  ASSERT_TRUE(process);
  SetLastError(0);
  // A process handle is not a snapshot, so the walk refuses it with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(Process32First(process.Get(), entry));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A process that is gone has no module snapshot.
  kill(child.Pid(), SIGKILL);
  child.Reap();
  SetLastError(0);
  // Once the child is killed and reaped its id names no process, so the module snapshot fails with
  // ERROR_INVALID_PARAMETER, as OpenProcess does for ended processes.
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, child.Id()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, OwnProcessThroughThePseudoHandle) {
  // GetCurrentProcess gives a pseudo handle for this process.
  const HANDLE self = GetCurrentProcess();
  EXPECT_EQ(GetProcessId(self), static_cast<uint32_t>(getpid()));
  // This test program lies outside drive C, so its Windows path comes through drive Z:, which the
  // fixture maps to the host root.
  const std::string ownExe =
      platform::WideToUtf8(HostPathToWindows(fs::read_symlink("/proc/self/exe")));
  EXPECT_EQ(ImagePath(self), ownExe);
  EXPECT_TRUE(CloseHandle(self));
  EXPECT_TRUE(CloseHandle(self));  // it needs no closing and stays usable
  EXPECT_EQ(GetProcessId(self), static_cast<uint32_t>(getpid()));

  // Process id 0 asks for a module snapshot of this process.
  const ProcessHandle modules(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0));
  ASSERT_TRUE(modules) << GetLastError();
  ModuleEntry32 module;
  ASSERT_TRUE(Module32First(modules.Get(), module));
  EXPECT_EQ(module.ProcessId, static_cast<uint32_t>(getpid()));
  // ExePath holds the image path in the ANSI code page, rebuilt here by converting ownExe to wide
  // text and then to ANSI.
  EXPECT_EQ(module.ExePath, platform::WideToAnsi(platform::Utf8ToWide(ownExe)));
}

TEST_F(ProcessTest, EndingTheOwnProcessExitsWithTheCode) {
  // EXPECT_EXIT runs the statement in a child process of gtest's own, so ending the own process
  // ends only that child, whose exit code must be 7.
  EXPECT_EXIT(TerminateProcess(GetCurrentProcess(), 7), testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace qm::os

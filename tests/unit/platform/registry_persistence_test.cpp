/*
 * Tests that the registry keeps its state in the hive file system.reg under the fixture's root_,
 * and that other processes share that state. Some tests run registry_child to completion through
 * RunProgram. Others start it with ChildProcess, which captures its standard output through a pipe
 * and kills it when the object goes out of scope. After a writer is killed, CountKeys and FindKey
 * inspect the parsed hive. Further tests cover change notifications caused by other processes or
 * by a replaced file, refusing writes while a wineserver runs for the root, and handling files
 * that are not hives or have bad lines.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/atomic_file.h"
#include "platform/os/event.h"
#include "platform/os/linux/hive.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "support/run_program.h"
#include "unit/platform/registry_test_support.h"

// Passed to posix_spawn when a ChildProcess is given no environment, so the child inherits the
// test's own.
extern char** environ;

namespace qm::test {
namespace {

using namespace qm::os;

// Without QM_TEST_BIN_DIR, registry_child is taken to sit beside the running test binary, whose
// path /proc/self/exe gives.
std::filesystem::path ChildProgram() {
  if (std::getenv("QM_TEST_BIN_DIR") != nullptr) return BuiltProgram("registry_child");
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "registry_child";
}

// A process started by the test, killed when the test ends if still running.
class ChildProcess {
 public:
  // `environment` empty: the test's own. `workFolder` empty: the test's own.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               std::vector<std::string> environment = {},
               const std::filesystem::path& workFolder = {}) {
    // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on descriptor 1 survives
    // exec, because dup2 clears the flag on the new descriptor.
    int pipeFds[2];
    // On failure the object stays with pid_ and out_ at -1, so Started is false and the destructor
    // does nothing.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // Lets the wineserver test start a process whose working folder lies inside the root.
    if (!workFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argPointers;
    // The pointers point into argv's strings, which outlive posix_spawn; environment is taken by
    // value so its data is writable char.
    for (std::string& argument : argv) argPointers.push_back(argument.data());
    argPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : environment) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);
    // posix_spawn does no PATH search, so program must be a path.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argPointers.data(),
                    environment.empty() ? environ : envPointers.data()) != 0) {
      // pid_ may be unspecified after a failed spawn; -1 makes Started false and Kill and Wait
      // no-ops.
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  // Kill also reaps the child, so a failed assertion does not leave a zombie or a running writer
  // behind.
  ~ChildProcess() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // The parent may run on before the new program has taken its name: waits
  // (up to ten seconds) until /proc shows it.
  bool WaitForName(const std::string& name) const {
    // Until exec, comm still shows the parent's name. "wineserver" fits within the name limit of
    // comm, and the file ends in a newline.
    const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadFileBytes(comm) == name + "\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The next line the process writes; empty when it ended first.
  std::string ReadLine() {
    // Reads one byte at a time so that nothing past the newline is taken from the pipe. At end of
    // file or on error, the part read so far is returned.
    std::string line;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Exit code, or -1 when it was killed.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    // Retries when a signal interrupts the wait, so that the child is surely reaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as reaped, so a later Kill or Wait does nothing.
    pid_ = -1;
    // A child ended by a signal, such as the SIGKILL from Kill, does not count as exited and gives
    // -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A trailing newline adds no empty element. For "a\nb\n" the result is {"a","b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Counts every key below the root, but not the root itself. Software holding only Loop gives 2.
std::size_t CountKeys(const hive::HiveKey& key) {
  std::size_t count = key.Subkeys.size();
  for (const auto& subkey : key.Subkeys) count += CountKeys(*subkey);
  return count;
}

// Walks one name per level. If any level is missing, the result is nullptr, and later names are
// not looked up.
const hive::HiveKey* FindKey(const hive::HiveKey& root,
                             std::initializer_list<std::u16string_view> path) {
  const hive::HiveKey* key = &root;
  for (const std::u16string_view name : path) {
    if (key == nullptr) return nullptr;
    key = key->FindSubkey(name);
  }
  return key;
}

class RegistryPersistenceTest : public RegistryFixture {
 protected:
  // Copies one file of the fixture prefix into the root. copy_file throws if the target already
  // exists.
  std::filesystem::path CopyFixture(const char* name) {
    const std::filesystem::path target = root_ / name;
    std::filesystem::copy_file(std::filesystem::path(QM_FIXTURE_DIR) / "wine-8.0-prefix" / name,
                               target);
    return target;
  }
  // registry_child expects ROOT as its first argument.
  ProgramResult RunChild(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), root_.string());
    return RunProgram(ChildProgram(), arguments);
  }
};

TEST_F(RegistryPersistenceTest, ChangesReachTheFileAndOtherProcesses) {
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\Persist", u"Name", W("value é")),
            ERROR_SUCCESS);
  // system.reg holds HKLM; the key path appears in it with doubled backslashes.
  const std::string file = ReadFileBytes(root_ / "system.reg");
  EXPECT_NE(file.find("[Software\\\\Persist]"), std::string::npos);
  // The non-ASCII character é is stored as the escape \xe9, while the child prints it back as
  // UTF-8.
  EXPECT_NE(file.find("\"Name\"=\"value \\xe9\""), std::string::npos);

  const ProgramResult query = RunChild({"query", "Software\\Persist", "Name"});
  EXPECT_EQ(query.exitCode, 0) << query.err;
  EXPECT_EQ(query.out, "value é\n");

  // The other way round: a handle opened before another process's change
  // sees that change at its next call, without a reset.
  KeyHolder key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Persist", KEY_READ, &key), ERROR_SUCCESS);
  const ProgramResult set = RunChild({"set", "Software\\Persist", "Name", "from child"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  // The handle opened at 289 must show the child's value, and only that value.
  EXPECT_EQ(ReadText(key, u"", u"Name"), "from child");
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Name"});

  ResetRegistry();
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Persist", u"Name"), "from child");
}

TEST_F(RegistryPersistenceTest, OneChangeRewritesOnlyThatKeysLines) {
  const std::filesystem::path system = CopyFixture("system.reg");
  // Gives the file a mode other than the usual default, so 329 can show that the rewrite keeps the
  // mode.
  std::filesystem::permissions(system, std::filesystem::perms(0640));
  const std::string before = ReadFileBytes(system);

  KeyHolder key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion",
                          KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  const auto data = SzBytes(u"Quellmark");
  ASSERT_EQ(RegSetValueExW(key, u"RegisteredOwner", REG_SZ, data.data(),
                           static_cast<std::uint32_t>(data.size())),
            ERROR_SUCCESS);

  const std::vector<std::string> old = Lines(before);
  const std::vector<std::string> now = Lines(ReadFileBytes(system));
  // Equal line counts allow a line-by-line comparison, and they also require the fixture to
  // already hold a RegisteredOwner line, since a new value would add a line.
  ASSERT_EQ(now.size(), old.size());
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (old[i] != now[i]) changed.push_back(now[i]);
  }
  // The key's header (its time), its #time line, and the value.
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_TRUE(changed[0].starts_with("[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] "))
      << changed[0];
  EXPECT_TRUE(changed[1].starts_with("#time=")) << changed[1];
  EXPECT_EQ(changed[2], "\"RegisteredOwner\"=\"Quellmark\"");

  struct stat info {};
  ASSERT_EQ(::stat(system.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The umask can only be read by setting it, so it is set to 0 and restored at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::filesystem::path lockFile = system;
  lockFile += ".lock";
  ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
  // The lock file is created with 0644 less the umask. With umask 022 that is 0644; with 027 it is
  // 0640.
  EXPECT_EQ(info.st_mode & 07777, 0644u & ~mask);
}

// The two children write to the same key at the same time. 200 values at the end means neither
// child rewrote the file from a state that lacked the other's writes.
TEST_F(RegistryPersistenceTest, TwoWritingProcessesLoseNothing) {
  ChildProcess first(ChildProgram(), {root_.string(), "set-many", "Software\\Shared", "a", "100"});
  ChildProcess second(ChildProgram(), {root_.string(), "set-many", "Software\\Shared", "b", "100"});
  ASSERT_TRUE(first.Started() && second.Started());
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);

  KeyHolder key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", KEY_READ, &key), ERROR_SUCCESS);
  RegKeyInfo info;
  ASSERT_EQ(RegQueryInfoKeyW(key, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.Values, 200u);
  for (const char* prefix : {"a", "b"}) {
    // Samples 0, 33, 66 and 99, which include the first and last value of each prefix.
    for (int i = 0; i < 100; i += 33) {
      EXPECT_EQ(ReadText(key, u"", W(prefix + std::to_string(i))), std::to_string(i));
    }
  }
}

// Five times, a writer is killed at a random moment. Each time the file must parse without
// problems, and Blob and Counter must come from one or two adjacent writes.
TEST_F(RegistryPersistenceTest, AWriterKilledAtAnyMomentLeavesAWholeHive) {
  const std::filesystem::path system = CopyFixture("system.reg");
  hive::Hive fixture;
  ASSERT_TRUE(hive::ReadHive(ReadFileBytes(system), fixture).Ok);
  const std::size_t fixtureKeys = CountKeys(fixture.Root);

  // Seeded from random_device, so each run kills at different moments.
  std::mt19937 random{std::random_device{}()};
  std::uint32_t lastCounter = 0;
  for (int round = 0; round < 5; ++round) {
    {
      ChildProcess writer(ChildProgram(), {root_.string(), "save-loop", "Software\\Loop"});
      ASSERT_TRUE(writer.Started());
      // The child prints "ready" only after its first Counter write, so Software\Loop is in the
      // file before any kill.
      ASSERT_EQ(writer.ReadLine(), "ready");
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
      writer.Kill();
    }
    hive::Hive now;
    const hive::HiveReadResult read = hive::ReadHive(ReadFileBytes(system), now);
    ASSERT_TRUE(read.Ok) << read.Error;
    // gtest evaluates the streamed message only when the expectation fails, so Problems[0] is read
    // only when Problems is not empty.
    EXPECT_TRUE(read.Problems.empty()) << "round " << round << " line " << read.Problems[0].Line;
    // Software\Loop is the only added key; Software already exists in the fixture.
    EXPECT_EQ(CountKeys(now.Root), fixtureKeys + 1);
    const hive::HiveKey* loop = FindKey(now.Root, {u"Software", u"Loop"});
    ASSERT_NE(loop, nullptr);
    const hive::HiveValue* counter = loop->FindValue(u"Counter");
    const hive::HiveValue* blob = loop->FindValue(u"Blob");
    ASSERT_TRUE(counter != nullptr && blob != nullptr);
    ASSERT_EQ(counter->Data.size(), 4u);
    std::uint32_t value = 0;
    std::memcpy(&value, counter->Data.data(), 4);
    // Blob is written before Counter: it holds the same count or the next.
    ASSERT_EQ(blob->Data.size(), 2000u);
    // Comparing low bytes matches how the child fills Blob. For a Counter of 255, the Blob byte is
    // 255, or 0 when Blob already holds count 256.
    EXPECT_TRUE(blob->Data[0] == static_cast<std::uint8_t>(value) ||
                blob->Data[0] == static_cast<std::uint8_t>(value + 1));
    // All 2000 bytes must be equal, so no Blob value from two writes is mixed.
    EXPECT_EQ(std::count(blob->Data.begin(), blob->Data.end(), blob->Data[0]), 2000);
    EXPECT_GE(value, 1u);
    // Each round's writer starts again at 1, so values are not compared across rounds; only the
    // last one is kept for 404.
    lastCounter = value;
  }
  // The store of this process reads the last state too.
  std::uint32_t counter = 0;
  std::uint32_t size = sizeof counter;
  KeyHolder key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Loop", KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegQueryValueExW(key, u"Counter", nullptr, reinterpret_cast<std::uint8_t*>(&counter), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(counter, lastCounter);

  // The next write sweeps away what a killed writer left half done, and
  // nothing else.
  const std::filesystem::path leftOver = WriteHiveFile(".system.reg.123456.tmp", "WINE REG");
  const std::filesystem::path notOurs = WriteHiveFile(".hosts.123456.tmp", "127.0.0.1");
  ASSERT_EQ(RegSetValueExW(key, u"Counter", REG_DWORD, reinterpret_cast<std::uint8_t*>(&counter),
                           sizeof counter),
            ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(leftOver));
  EXPECT_TRUE(std::filesystem::exists(notOurs));
  std::filesystem::remove(notOurs);
  // The write's own temporary file must be gone as well.
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(RegistryPersistenceTest, AnotherProcessesChangeWakesTheRegistrationsItConcerns) {
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\Watched", u"v", u"0"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\Other", u"v", u"0"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, u"Software", u"v", u"0"), ERROR_SUCCESS);

  KeyHolder watched;
  KeyHolder other;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Watched", KEY_NOTIFY, &watched),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Other", KEY_NOTIFY, &other),
            ERROR_SUCCESS);
  Event watchedChanged;
  Event otherChanged;
  Event machineNames;
  Event userChanged;
  // The arguments are the key, watch subtree, filter, event, and asynchronous.
  ASSERT_EQ(
      RegNotifyChangeKeyValue(watched, true, REG_NOTIFY_CHANGE_LAST_SET, &watchedChanged, true),
      ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(other, true, REG_NOTIFY_CHANGE_LAST_SET, &otherChanged, true),
            ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(HKEY_LOCAL_MACHINE, true, REG_NOTIFY_CHANGE_NAME, &machineNames,
                                    true),
            ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(HKEY_CURRENT_USER, true, REG_NOTIFY_CHANGE_LAST_SET,
                                    &userChanged, true),
            ERROR_SUCCESS);

  const ProgramResult user = RunChild({"set", "HKCU\\Software", "v", "1"});
  ASSERT_EQ(user.exitCode, 0) << user.err;
  EXPECT_EQ(WaitForAnyEvent({&userChanged}, 10000), WAIT_OBJECT_0);

  const ProgramResult machine = RunChild({"set", "Software\\Watched\\Deep", "v", "1"});
  ASSERT_EQ(machine.exitCode, 0) << machine.err;
  EXPECT_EQ(WaitForAnyEvent({&watchedChanged}, 10000), WAIT_OBJECT_0);
  // The child creates Deep, so the name registration on the whole HKLM tree fires.
  EXPECT_EQ(WaitForAnyEvent({&machineNames}, 10000), WAIT_OBJECT_0);  // Deep is new
  // The value was the child's last write: it has been compared with what was
  // known before, so a wrong signal for the key beside would have come too.
  EXPECT_FALSE(otherChanged.IsSet());
}

TEST_F(RegistryPersistenceTest, AReplacedHiveSignalsTheKeysThatDiffer) {
  const std::string before = KeyBlock("Software\\W", "\"v\"=\"1\"\n") +
                             KeyBlock("Software\\W\\Sub", "\"v\"=\"1\"\n") +
                             KeyBlock("Software\\Other", "\"v\"=\"1\"\n");
  // watched is a path below HKLM. signalled is whether the registration must fire after the file
  // is replaced.
  struct Case {
    const char* what;
    std::string after;
    std::u16string watched;
    bool subtree;
    std::uint32_t filter;
    bool signalled;
  };
  constexpr std::uint32_t kName = REG_NOTIFY_CHANGE_NAME;
  constexpr std::uint32_t kLastSet = REG_NOTIFY_CHANGE_LAST_SET;
  const std::string subChanged = KeyBlock("Software\\W", "\"v\"=\"1\"\n") +
                                 KeyBlock("Software\\W\\Sub", "\"v\"=\"2\"\n") +
                                 KeyBlock("Software\\Other", "\"v\"=\"1\"\n");
  const std::string subRemoved =
      KeyBlock("Software\\W", "\"v\"=\"1\"\n") + KeyBlock("Software\\Other", "\"v\"=\"1\"\n");
  const std::string keyAdded = before + KeyBlock("Software\\W\\New\\Deeper", "\"v\"=\"1\"\n");
  // A new key W\New is a direct subkey of W, so a plain name watch on W fires. Its values lie
  // below W, so only a subtree last-set watch fires. Replacing the file with identical content
  // fires nothing.
  const std::vector<Case> cases = {
      {"values of a new key, subtree", keyAdded, u"Software\\W", true, kLastSet, true},
      {"values of a new key, plain", keyAdded, u"Software\\W", false, kLastSet, false},
      {"new key, names", keyAdded, u"Software\\W", false, kName, true},
      {"value below, plain", subChanged, u"Software\\W", false, kLastSet, false},
      {"value below, subtree", subChanged, u"Software\\W", true, kLastSet, true},
      {"value below, names only", subChanged, u"Software\\W", true, kName, false},
      {"watched key removed", subRemoved, u"Software\\W\\Sub", false, kLastSet, true},
      {"subkey removed, names", subRemoved, u"Software\\W", false, kName, true},
      {"same content, new file", before, u"Software", true, kName | kLastSet, false},
      {"change beside", subChanged, u"Software\\Other", true, kName | kLastSet, false},
  };
  for (const Case& entry : cases) {
    // Each case starts from a fresh registry and a freshly written file.
    ResetRegistry();
    const std::filesystem::path system =
        WriteHiveFile("system.reg", HiveText(kMachineRelativeTo, before));
    KeyHolder key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.watched, KEY_NOTIFY, &key), ERROR_SUCCESS);
    Event event;
    ASSERT_EQ(RegNotifyChangeKeyValue(key, entry.subtree, entry.filter, &event, true),
              ERROR_SUCCESS);
    // Replaced as other programs do it: a new file renamed over the old one.
    const std::string text = HiveText(kMachineRelativeTo, entry.after);
    std::error_code error;
    ASSERT_TRUE(
        ReplaceFileAtomically(system, std::as_bytes(std::span(text.data(), text.size())), error));
    // The next call sees the new file (if the watcher has not already), and
    // compares it with the old one before it answers.
    RegKeyInfo info;
    // Any call on HKLM makes the registry notice the replaced file before it answers.
    ASSERT_EQ(RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, &info), ERROR_SUCCESS);
    EXPECT_EQ(event.IsSet(), entry.signalled) << entry.what;
  }

  // A handle outlives the file it was opened in: it finds its key again by
  // name, and answers ERROR_KEY_DELETED while the key is gone.
  ResetRegistry();
  const std::filesystem::path system =
      WriteHiveFile("system.reg", HiveText(kMachineRelativeTo, before));
  KeyHolder sub;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\W\\Sub", KEY_READ, &sub), ERROR_SUCCESS);
  struct Step {
    const std::string* blocks;
    std::uint32_t status;
    std::string value;
  };
  // After removal, the handle answers ERROR_KEY_DELETED, and ReadText reports that error as its
  // number. After the key is back, the same handle reads the new value 2.
  for (const Step& step : {Step{&subRemoved, ERROR_KEY_DELETED, "error 1018"},
                           Step{&subChanged, ERROR_SUCCESS, "2"}}) {
    const std::string text = HiveText(kMachineRelativeTo, *step.blocks);
    std::error_code error;
    ASSERT_TRUE(
        ReplaceFileAtomically(system, std::as_bytes(std::span(text.data(), text.size())), error));
    RegKeyInfo info;
    EXPECT_EQ(RegQueryInfoKeyW(sub, &info), step.status);
    EXPECT_EQ(ReadText(sub, u"", u"v"), step.value);
  }
}

// The fake server is a copy of /bin/sleep named wineserver, so /proc shows that name. Its
// environment or working folder decides which prefix it counts as belonging to.
TEST_F(RegistryPersistenceTest, WritesWaitForTheEndOfAWineserverOfTheRoot) {
  const std::filesystem::path fakeServer = temp_.Path() / "wineserver";
  std::filesystem::copy_file("/bin/sleep", fakeServer);
  std::filesystem::permissions(fakeServer, std::filesystem::perms(0755));
  const std::filesystem::path elsewhere = temp_.Path() / "other-prefix";
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\Before", u"v", u"1"), ERROR_SUCCESS);

  struct Case {
    const char* what;
    std::string environment;
    std::filesystem::path workFolder;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"WINEPREFIX names the root", "WINEPREFIX=" + root_.string(), {}, true},
      {"WINEPREFIX with a trailing slash", "WINEPREFIX=" + root_.string() + "/", {}, true},
      {"working inside the root", "WINEPREFIX=", root_ / "drive_c", true},
      {"another prefix", "WINEPREFIX=" + elsewhere.string(), elsewhere, false},
  };
  int written = 0;
  for (const Case& entry : cases) {
    ResetRegistry();
    // The only environment entry is the case's WINEPREFIX; the server sleeps 60 seconds unless it
    // is killed.
    ChildProcess server(fakeServer, {"60"}, {entry.environment}, entry.workFolder);
    // Before exec, comm shows the test's name, so the check for a running server could miss this
    // one.
    ASSERT_TRUE(server.Started() && server.WaitForName("wineserver")) << entry.what;
    // Counts the log lines first, so that 572 sees a refusal made in this case.
    const std::size_t refusalsBefore = LogsContaining("a wineserver is running for it");
    // Gives each case its own value and key name (v1, NewV1 and so on), so the create in each case
    // is a new key.
    const std::u16string value = W(fmt::format("v{}", ++written));
    const std::uint32_t status = SetText(HKEY_LOCAL_MACHINE, u"Software\\Before", value, u"2");
    KeyHolder created;
    const std::uint32_t createStatus =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New" + value, KEY_ALL_ACCESS, &created);
    if (entry.refused) {
      EXPECT_EQ(status, ERROR_ACCESS_DENIED) << entry.what;
      EXPECT_EQ(createStatus, ERROR_ACCESS_DENIED) << entry.what;
      EXPECT_GT(LogsContaining("a wineserver is running for it"), refusalsBefore) << entry.what;
      EXPECT_GT(LogsContaining("Registry of " + root_.string()), 0u) << entry.what;
      // Reading goes on.
      EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Before", u"v"), "1");
    } else {
      EXPECT_EQ(status, ERROR_SUCCESS) << entry.what;
      EXPECT_EQ(createStatus, ERROR_SUCCESS) << entry.what;
    }
    server.Kill();
  }

  // Once the server has ended, writes work again (the answer is kept briefly).
  ResetRegistry();  // forgets the answer of the last case
  ChildProcess server(fakeServer, {"60"}, {"WINEPREFIX=" + root_.string()});
  ASSERT_TRUE(server.Started() && server.WaitForName("wineserver"));
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\Before", u"after", u"1"), ERROR_ACCESS_DENIED);
  server.Kill();
  std::uint32_t status = ERROR_ACCESS_DENIED;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The refusal is kept briefly, so the test polls every 100 ms for up to 10 seconds.
  while (status == ERROR_ACCESS_DENIED && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = SetText(HKEY_LOCAL_MACHINE, u"Software\\Before", u"after", u"1");
  }
  EXPECT_EQ(status, ERROR_SUCCESS);
}

TEST_F(RegistryPersistenceTest, AFileThatIsNoHiveIsRefusedAndLeftAlone) {
  const std::string notAHive = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n";
  const std::filesystem::path system = WriteHiveFile("system.reg", notAHive);
  KeyHolder key;
  const auto data = SzBytes(u"x");
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", KEY_READ, &key), ERROR_BADDB);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", KEY_ALL_ACCESS, &key), ERROR_BADDB);
  // The size is 4: "x" plus its terminator, two bytes each.
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", REG_SZ, data.data(), 4), ERROR_BADDB);
  // HKEY_CLASSES_ROOT fails with the same error.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"txtfile", KEY_READ, &key), ERROR_BADDB);
  RegKeyInfo info;
  EXPECT_EQ(RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, &info), ERROR_BADDB);
  EXPECT_EQ(ReadFileBytes(system), notAHive);
  // Several failing calls produce exactly one log line for the file.
  EXPECT_EQ(LogsContaining("Registry file " + system.string() + " not used: "), 1u);

  // The other hives are unaffected.
  EXPECT_EQ(SetText(HKEY_CURRENT_USER, u"Software", u"v", u"1"), ERROR_SUCCESS);

  // Made a hive by someone else, it is used again.
  WriteHiveFile("system.reg", HiveText(kMachineRelativeTo, KeyBlock("Software", "\"v\"=\"ok\"\n")));
  // The rewritten file is read without ResetRegistry.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software", u"v"), "ok");
}

TEST_F(RegistryPersistenceTest, MalformedLinesAreLoggedAndSkipped) {
  // Line 7 has no "=", line 9 an unknown data form.
  const std::filesystem::path system =
      WriteHiveFile("system.reg", HiveText(kMachineRelativeTo,
                                           "\n[Software] 1700000000\n"
                                           "\"Bad\" \"no equals\"\n"
                                           "\"Good\"=\"1\"\n"
                                           "\"Odd\"=float:1.5\n"
                                           "\"Also\"=dword:00000002\n"));
  KeyHolder key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", KEY_READ, &key), ERROR_SUCCESS);
  // Bad and Odd are dropped, while Good and Also on either side of them stay, so each bad line
  // skips only itself.
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"Also", "Good"}));
  std::vector<std::string> problems;
  for (const std::string& line : Logs()) {
    if (line.starts_with("Registry file " + system.string() + " line ")) problems.push_back(line);
  }
  // Exactly the two bad lines are reported, each with its own line number.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(problems[0].starts_with("Registry file " + system.string() + " line 7: "))
      << problems[0];
  EXPECT_TRUE(problems[1].starts_with("Registry file " + system.string() + " line 9: "))
      << problems[1];
  for (const std::string& line : problems) EXPECT_TRUE(line.ends_with("; line skipped")) << line;
}

}  // namespace
}  // namespace qm::test
